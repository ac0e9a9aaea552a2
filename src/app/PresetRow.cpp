/*
 * Paints a clickable row for one quality preset: a tile with the preset's symbol, a title, a
 * word-wrapped detail, and a checkmark when selected. geometry() and heightForWidth() share the
 * same measurements, so the painted parts fill exactly the height the layout grants for a given
 * width. Rectangles are worked out left to right and then mirrored for right-to-left rows. A click
 * runs the action given at construction, if there is one.
 */
#include "app/PresetRow.h"

#include "app/Bidi.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace vellora {

using namespace SystemStyle;

namespace {

constexpr int tileSide = 26;
constexpr int gap = 12;
constexpr int checkSide = 14;
constexpr int padY = 5;
constexpr int leastHeight = 38;

QFont titleFont(bool selected) {
    return systemFont(13, selected ? QFont::DemiBold : QFont::Normal);
}

const QFont& detailFont() {
    static const QFont font = interfaceFont(11);
    return font;
}

// The room of the title and detail; the checkmark's place is kept on every row, so that a
// detail wraps the same way whether its row is chosen or not.
int textWidth(int width) {
    // For example, a row 300 px wide leaves 300 - 26 - 12 - 12 - 14 = 236 px for text. A very
    // narrow row gives 0 rather than a negative width.
    return std::max(0, width - tileSide - gap - gap - checkSide);
}

int detailHeight(const QString& detail, int width) {
    // The 1000 px box only bounds the measurement. The width is kept at least 1, so a row with no
    // text room still measures.
    return QFontMetrics(detailFont())
        .boundingRect(QRect(0, 0, std::max(1, textWidth(width)), 1000), Qt::TextWordWrap, detail)
        .height();
}

} // namespace

PresetRow::PresetRow(QualityPreset preset, bool selected, std::function<void()> action,
                     QWidget* parent)
    : QAbstractButton(parent), preset_(preset), selected_(selected),
      detail_(Bidi::quantitiesKept(qs(vellora::detail(preset)))) {
    setText(qs(title(preset)));
    setObjectName(QString::fromStdString(id(preset)));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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

PresetRow::Geometry PresetRow::geometry(int width) const {
    const int rowHeight = heightForWidth(width);
    // The title is always measured in its selected weight, so choosing a row never changes its
    // height or moves its detail.
    const int titleHeight = QFontMetrics(titleFont(true)).height();
    const int textHeight = titleHeight + 1 + detailHeight(detail_, width);
    // For example, a 16 px title and a 28 px detail give 45 px of text. The row is then max(38,
    // 55) = 55 high, and the text starts 5 px down.
    const int top = (rowHeight - textHeight) / 2;
    const int textLeft = tileSide + gap;
    Geometry g;
    g.tile = QRect(0, (rowHeight - tileSide) / 2, tileSide, tileSide);
    g.title = QRect(textLeft, top, textWidth(width), titleHeight);
    g.detail =
        QRect(textLeft, top + titleHeight + 1, textWidth(width), textHeight - titleHeight - 1);
    g.checkmark = QRect(width - checkSide, (rowHeight - checkSide) / 2, checkSide, checkSide);
    const QRect row(0, 0, width, rowHeight);
    // visualRect flips each rectangle within the row when right to left. In a row 300 wide, the
    // tile at x 0 to 26 moves to 274 to 300.
    for (QRect* r : {&g.tile, &g.title, &g.detail, &g.checkmark}) {
        *r = QStyle::visualRect(layoutDirection(), row, *r);
    }
    return g;
}

int PresetRow::heightForWidth(int width) const {
    const int text = QFontMetrics(titleFont(true)).height() + 1 + detailHeight(detail_, width);
    // The row never drops below 38 px. A 20 px text gives 30 with padding, so the row stays 38.
    return std::max(leastHeight, text + 2 * padY);
}

QSize PresetRow::sizeHint() const {
    return QSize(240, heightForWidth(240));
}

QSize PresetRow::minimumSizeHint() const {
    // The narrowest usable row is 26 + 24 + 14 + 60 = 124 px wide.
    return QSize(tileSide + 2 * gap + checkSide + 60, leastHeight);
}

void PresetRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
        // A new direction or font changes the measured heights, so the layout is asked to query
        // heightForWidth again.
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

void PresetRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangles below are already mirrored: alignments are absolute, while the base
    // direction of the lines follows the row.
    painter.setLayoutDirection(layoutDirection());
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const Geometry g = geometry(width());

    QPainterPath path;
    path.addRoundedRect(QRectF(g.tile), 7, 7);
    if (selected_) {
        painter.fillPath(path, Theme::accentGradient(QRectF(g.tile), layoutDirection()));
    } else {
        painter.fillPath(path, withOpacity(quaternaryFill(), 0.6));
    }
    SymbolIcon::paint(painter, QRectF(g.tile).adjusted(6, 6, -6, -6), symbol(preset_),
                      selected_ ? QColor(Qt::white) : secondaryText());

    const Qt::Alignment leading = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft);
    const QFont title = titleFont(selected_);
    painter.setFont(title);
    painter.setPen(primaryText());
    // The title is cut to one line with an ellipsis, while the detail wraps within its own
    // rectangle.
    painter.drawText(g.title, int(leading | Qt::AlignVCenter),
                     QFontMetrics(title).elidedText(text(), Qt::ElideRight, g.title.width()));
    painter.setFont(detailFont());
    painter.setPen(secondaryText());
    painter.drawText(g.detail, int(leading | Qt::AlignTop | Qt::TextWordWrap), detail_);

    if (selected_) {
        SymbolIcon::paint(painter, QRectF(g.checkmark), "checkmark", Theme::accent());
    }
}

} // namespace vellora
