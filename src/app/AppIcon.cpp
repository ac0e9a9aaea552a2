#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vellora::AppIcon {

QIcon icon() {
    // Drawn by Qt SVG at the sizes window managers ask for, whatever icon plug-ins are installed.
    QSvgRenderer renderer(QStringLiteral(":/app/vellora-orvin.svg"));
    QIcon result;
    if (!renderer.isValid()) {
        return result;
    }
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap picture(side, side);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        result.addPixmap(picture);
    }
    return result;
}

} // namespace vellora::AppIcon
