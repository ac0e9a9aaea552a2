#include "app/SymbolIcon.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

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
    for (const QString& file : QDir(QStringLiteral(":/symbols")).entryList({"*.svg"}, QDir::Files)) {
        result << file.chopped(4);
    }
    return result;
}

QByteArray svg(std::string_view name, const QColor& tint) {
    QByteArray text = source(name);
    text.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    return text;
}

void paint(QPainter& painter, const QRectF& square, std::string_view name, const QColor& tint) {
    QSvgRenderer renderer(svg(name, tint));
    if (renderer.isValid()) {
        // The tint's alpha applies to the whole picture, white marks of filled symbols included.
        painter.save();
        painter.setOpacity(painter.opacity() * tint.alphaF());
        renderer.render(&painter, square);
        painter.restore();
    }
}

QPixmap pixmap(std::string_view name, const QColor& tint, int size, qreal devicePixelRatio) {
    const int side = static_cast<int>(size * devicePixelRatio + 0.5);
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QRectF(0, 0, side, side), name, tint);
    }
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

QIcon icon(std::string_view name, const QColor& tint) {
    QIcon result;
    for (int size : {16, 24, 32, 48}) {
        result.addPixmap(pixmap(name, tint, size));
        QColor faded = tint;
        faded.setAlphaF(tint.alphaF() * 0.35f);
        result.addPixmap(pixmap(name, faded, size), QIcon::Disabled);
    }
    return result;
}

} // namespace vellora::SymbolIcon
