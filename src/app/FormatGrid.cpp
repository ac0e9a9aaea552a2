/*
 * FormatTile is a button that paints a rounded tile with a format symbol above its label, filled
 * with the accent gradient when it is selected. FormatGrid places one tile per OutputFormat in
 * rows of four. A click only calls assign with that format and selects nothing by itself;
 * setSelection marks the matching tile and then refreshes the ChoiceGroup so that it sees the new
 * state.
 */
#include "app/FormatGrid.h"

#include "app/ChoiceGroup.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace vellora {

using namespace SystemStyle;

FormatTile::FormatTile(OutputFormat format, QWidget* parent)
    : QAbstractButton(parent), format_(format) {
    setText(qs(label(format)));
    setObjectName(QString::fromStdString(id(format)));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FormatTile::setSelected(bool selected) {
    // The tile repaints only when the state actually changes.
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

QSize FormatTile::sizeHint() const {
    return QSize(60, 50);
}

// The small minimum width lets the stretched columns shrink far below the hint, while the height
// stays fixed at 50.
QSize FormatTile::minimumSizeHint() const {
    return QSize(10, 50);
}

void FormatTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, 9, 9);
    if (selected_) {
        painter.fillPath(path, Theme::accentGradient(shape, layoutDirection()));
    } else {
        painter.fillPath(path, withOpacity(quaternaryFill(), 0.5));
    }
    // The fill is already painted, so a disabled tile dims only its symbol and label.
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QColor ink = selected_ ? QColor(Qt::white) : primaryText();
    const QFont labelFont = interfaceFont(11, QFont::DemiBold);
    const int symbolSide = 20;
    const int labelHeight = QFontMetrics(labelFont).height();
    // The symbol, a 5 px gap and the label are centred as one stack. With a 14 px label in a 50 px
    // tile, the stack is 39 tall and starts at y 5.5.
    const int stackHeight = symbolSide + 5 + labelHeight;
    const qreal top = (height() - stackHeight) / 2.0;
    SymbolIcon::paint(painter, QRectF((width() - symbolSide) / 2.0, top, symbolSide, symbolSide),
                      symbol(format_), ink);
    painter.setFont(labelFont);
    painter.setPen(ink);
    painter.drawText(QRectF(0, top + symbolSide + 5, width(), labelHeight), Qt::AlignCenter,
                     text());
}

FormatGrid::FormatGrid(OutputFormat selection, std::function<void(OutputFormat)> assign,
                       QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (OutputFormat format : allCases<OutputFormat>()) {
        auto* tile = new FormatTile(format, this);
        connect(tile, &QAbstractButton::clicked, this, [assign, format] { assign(format); });
        // index / 4 gives the row and index % 4 the column, so the fifth format starts row 1 at
        // column 0.
        grid->addWidget(tile, index / 4, index % 4);
        tiles_.push_back(tile);
        ++index;
    }
    // Equal stretch makes the four columns share the width evenly.
    for (int column = 0; column < 4; ++column) {
        grid->setColumnStretch(column, 1);
    }
    group_ = new ChoiceGroup(
        std::vector<QAbstractButton*>(tiles_.begin(), tiles_.end()),
        [](const QAbstractButton& tile) {
            return static_cast<const FormatTile&>(tile).isSelected();
        },
        4, this);
    // This runs only after group_ exists, because setSelection refreshes it.
    setSelection(selection);
}

void FormatGrid::setSelection(OutputFormat selection) {
    for (FormatTile* tile : tiles_) {
        tile->setSelected(tile->format() == selection);
    }
    group_->refresh();
}

} // namespace vellora
