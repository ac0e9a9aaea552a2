/*
 * Captures the first visible top-level widget as a PNG three seconds after scheduling, then quits
 * whatever the save's outcome.
 */
#include "app/WindowShot.h"

#include "app/LocalFile.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace vellora::WindowShot {

QWidget* firstVisibleWindow() {
    // The order of topLevelWidgets decides which window is taken; none visible gives null.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow()) {
            return widget;
        }
    }
    return nullptr;
}

bool save(QWidget& window, const std::filesystem::path& path) {
    const QPixmap picture = window.grab();
    // A null grab reports false without trying to write.
    return !picture.isNull() && picture.save(LocalFile::toName(path), "PNG");
}

void schedule(const std::filesystem::path& path) {
    QTimer::singleShot(3000, qApp, [path] {
        if (QWidget* window = firstVisibleWindow()) {
            save(*window, path);
        }
        QApplication::quit();
    });
}

} // namespace vellora::WindowShot
