/*
 * Loads each symbol's SVG from the Qt resources under :/symbols, puts the tint in place of its
 * currentColor, and renders it to pixmaps, icons or straight onto a painter. svg feeds render,
 * render feeds pixmap, and both paint and icon go through pixmap. Two function-local static hashes
 * are filled on first use and never emptied: the raw SVG text per resource path, and the rendered
 * pixmap per name, tint and device-pixel side.
 */
#include "app/SymbolIcon.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace vellora::SymbolIcon {
namespace {

QString resourcePath(std::string_view name) {
    return QStringLiteral(":/symbols/%1.svg")
        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

const QByteArray& source(std::string_view name) {
    // Read once per name; the resource never changes while the program runs.
    static QHash<QString, QByteArray> cache;
    const QString path = resourcePath(name);
    auto found = cache.find(path);
    // A file that cannot be opened is cached as an empty array, so an unknown name is read only
    // once and then reports empty, which is what exists tests.
    if (found == cache.end()) {
        QFile file(path);
        found = cache.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return *found;
}

} // namespace

bool exists(std::string_view name) {
    return !source(name).isEmpty();
}

QStringList names() {
    QStringList result;
    for (const QString& file :
         QDir(QStringLiteral(":/symbols")).entryList({"*.svg"}, QDir::Files)) {
        // chopped(4) drops the ".svg" suffix, leaving the bare symbol name.
        result << file.chopped(4);
    }
    return result;
}

QByteArray svg(std::string_view name, const QColor& tint) {
    QByteArray text = source(name);
    // HexRgb writes #rrggbb without alpha; render applies the tint's alpha as opacity instead.
    text.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    return text;
}

namespace {

QPixmap render(std::string_view name, const QColor& tint, int side) {
    QPixmap picture(side, side);
    // The transparent fill keeps uncovered areas clear, and an SVG that fails to parse yields a
    // fully transparent square.
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(svg(name, tint));
    if (renderer.isValid()) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // The tint's alpha applies to the whole picture, white marks of filled symbols included.
        painter.setOpacity(tint.alphaF());
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    return picture;
}

} // namespace

QPixmap pixmap(std::string_view name, const QColor& tint, int size, qreal devicePixelRatio) {
    // Rows repaint often; each picture is drawn from its SVG once per tint and size.
    static QHash<QString, QPixmap> cache;
    // Device pixels are rounded to the nearest whole, at least 1: size 13 at ratio 1.5 gives 19.5
    // + 0.5 = 20.
    const int side = std::max(1, static_cast<int>(size * devicePixelRatio + 0.5));
    // The key holds the full rgba, so tints that differ only in alpha are rendered separately.
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(QString::fromUtf8(name.data(), qsizetype(name.size())))
                            .arg(tint.rgba())
                            .arg(side);
    auto found = cache.constFind(key);
    if (found == cache.constEnd()) {
        found = cache.insert(key, render(name, tint, side));
    }
    // Setting the ratio on the returned copy leaves the cached entry as rendered, since one side
    // can come from different size and ratio pairs.
    QPixmap picture = *found;
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

void paint(QPainter& painter, const QRectF& square, std::string_view name, const QColor& tint) {
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Only the width is rounded up and used; the square picture is stretched over the whole target
    // rectangle.
    const QPixmap picture = pixmap(name, tint, static_cast<int>(std::ceil(square.width())), scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(square, picture, QRectF(picture.rect()));
    painter.restore();
}

QIcon icon(std::string_view name, const QColor& tint) {
    QIcon result;
    for (int size : {16, 24, 32, 48}) {
        result.addPixmap(pixmap(name, tint, size));
        QColor faded = tint;
        // The disabled form scales the tint's alpha to 35%, so an opaque tint becomes alpha 0.35.
        faded.setAlphaF(tint.alphaF() * 0.35f);
        result.addPixmap(pixmap(name, faded, size), QIcon::Disabled);
    }
    return result;
}

} // namespace vellora::SymbolIcon
