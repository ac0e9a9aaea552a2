#include "app/PresetRow.h"

#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vellora {

using namespace SystemStyle;

PresetRow::PresetRow(QualityPreset preset, bool selected, std::function<void()> action,
                     QWidget* parent)
    : QAbstractButton(parent), preset_(preset), selected_(selected),
      detail_(qs(vellora::detail(preset))) {
    setText(qs(title(preset)));
    setObjectName(QString::fromStdString(id(preset)));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) {
            action();
        }
    });
}

void PresetRow::setSelected(bool selected) {
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

QSize PresetRow::sizeHint() const {
    return QSize(240, 38);
}

void PresetRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    auto mirrored = [&](QRectF r) {
        return rtl ? QRectF(w - r.right(), r.top(), r.width(), r.height()) : r;
    };

    const QRectF tile = mirrored(QRectF(0, (height() - 26) / 2.0, 26, 26));
    QPainterPath path;
    path.addRoundedRect(tile, 7, 7);
    if (selected_) {
        painter.fillPath(path, Theme::accentGradient(tile, layoutDirection()));
    } else {
        painter.fillPath(path, withOpacity(quaternaryFill(), 0.6));
    }
    SymbolIcon::paint(painter, tile.adjusted(6, 6, -6, -6), symbol(preset_),
                      selected_ ? QColor(Qt::white) : secondaryText());

    const int checkWidth = selected_ ? 14 + 12 : 0;
    const QFont titleFont = systemFont(13, selected_ ? QFont::DemiBold : QFont::Normal);
    const QFont detailFont = interfaceFont(11);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int detailHeight = QFontMetrics(detailFont).height();
    const qreal top = (height() - titleHeight - 1 - detailHeight) / 2.0;
    const qreal textX = 26 + 12;
    const qreal textWidth = w - textX - checkWidth;
    const Qt::Alignment leading = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    painter.setFont(titleFont);
    painter.setPen(primaryText());
    const QRectF titleRect = mirrored(QRectF(textX, top, textWidth, titleHeight));
    painter.drawText(titleRect, leading,
                     QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, int(textWidth)));
    painter.setFont(detailFont);
    painter.setPen(secondaryText());
    const QRectF detailRect =
        mirrored(QRectF(textX, top + titleHeight + 1, textWidth, detailHeight));
    painter.drawText(detailRect, leading,
                     QFontMetrics(detailFont).elidedText(detail_, Qt::ElideRight, int(textWidth)));

    if (selected_) {
        SymbolIcon::paint(painter, mirrored(QRectF(w - 14, (height() - 14) / 2.0, 14, 14)),
                          "checkmark", Theme::accent());
    }
}

} // namespace vellora
