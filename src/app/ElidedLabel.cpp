/*
 * Draws a label's text on one line, cut with an ellipsis to the width of its contents and then
 * passed through the optional shape function before painting.
 */
#include "app/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace vellora {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    // Plain text makes the label show the same raw string that the elision measures and cuts.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setShape(std::function<QString(const QString&)> shape) {
    shape_ = std::move(shape);
    update();
}

QString ElidedLabel::shownText(int width) const {
    const QString cut = fontMetrics().elidedText(text(), mode_, width);
    return shape_ ? shape_(cut) : cut;
}

QSize ElidedLabel::minimumSizeHint() const {
    // The minimum width fits one letter and the ellipsis, so a layout can squeeze the label almost
    // to nothing while something still shows.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("W…")),
                 QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection()); // the lines read in the label's direction
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // visualAlignment swaps left and right alignment for a right-to-left layout.
    painter.drawText(area, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                     shownText(area.width()));
}

} // namespace vellora
