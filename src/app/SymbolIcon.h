#pragma once
// The pictures of the symbol names used by the views, one SVG each, tinted on request.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <string_view>

class QPainter;
class QRectF;

namespace vellora::SymbolIcon {

bool exists(std::string_view name);
// Every symbol name that has a picture.
QStringList names();
// The SVG text of a symbol with its strokes in the tint; empty for an unknown name.
QByteArray svg(std::string_view name, const QColor& tint);
// The symbol drawn into a square of side `size` device-independent pixels.
QPixmap pixmap(std::string_view name, const QColor& tint, int size, qreal devicePixelRatio = 1.0);
QIcon icon(std::string_view name, const QColor& tint);
void paint(QPainter& painter, const QRectF& square, std::string_view name, const QColor& tint);

} // namespace vellora::SymbolIcon
