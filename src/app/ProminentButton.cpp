/*
 * A fixed-size push button that paints its own rounded fill and a centred label of symbol plus
 * title, ordered by layout direction.
 */
#include "app/ProminentButton.h"

#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

using namespace SystemStyle;

namespace {
constexpr int controlHeight = 32;
constexpr int symbolSide = 16;
constexpr int symbolGap = 6;
constexpr int inset = 12; // the bezel's own margin around its label
} // namespace

ProminentButton::ProminentButton(std::string symbol, const QString& title, QWidget* parent,
                                 int padding)
    : QPushButton(title, parent), symbol_(std::move(symbol)), padding_(padding) {
    setFont(interfaceFont(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProminentButton::sizeHint() const {
    const int label = symbolSide + symbolGap + fontMetrics().horizontalAdvance(text());
    // For example, an 80 px title with the default padding of 10 gives 16 + 6 + 80 = 102, plus 2 ×
    // (10 + 12) = 44, so 146 wide. The height is always 32.
    return QSize(label + 2 * (padding_ + inset), controlHeight);
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = isEnabled() ? Theme::accent() : quaternaryFill();
    if (isDown()) {
        fill = fill.darker(115);
    }
    QPainterPath path;
    // The half-pixel inset keeps the antialiased edge inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, fill);

    const QColor ink = isEnabled() ? QColor(Qt::white) : tertiaryText();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int labelWidth = symbolSide + symbolGap + textWidth;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int start = (width() - labelWidth) / 2;
    // Right to left, the symbol takes the right end of the centred label and the title its left
    // part. Width 146 with a 102 px label gives start 22, the symbol at x 108 and the title at x
    // 22.
    const int symbolX = rtl ? width() - start - symbolSide : start;
    const int textX = rtl ? start : start + symbolSide + symbolGap;
    SymbolIcon::paint(painter,
                      QRectF(symbolX, (height() - symbolSide) / 2.0, symbolSide, symbolSide),
                      symbol_, ink);
    painter.setPen(ink);
    painter.drawText(QRect(textX, 0, textWidth + 1, height()), Qt::AlignCenter, text());
}

} // namespace vellora
