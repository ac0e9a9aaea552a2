/*
 * Implements the helpers the view tests share. HeldConversions hands out services whose conversion
 * blocks on a condition variable until release() opens it, so a run stays in progress for as long
 * as a test needs. Release is one-way, and the destructor calls it. The event helpers pump Qt's
 * posted events and deferred deletions. The picture helpers draw text unsmoothed on white, crop it
 * to its ink, and search for one drawn piece inside another, which lets tests check where a word
 * lands in a mirrored line.
 */
#include "ViewsTestSupport.h"
#include "app/SystemStyle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace vellora::test {

AppServices HeldConversions::services() {
    // The callback captures this, so the HeldConversions must outlive any services it handed out.
    return servicesConverting([this](const std::filesystem::path& url, const AppServices::Progress&) {
        std::unique_lock lock(mutex_);
        // The predicate form rechecks open_ after every wakeup. Spurious wakeups therefore do not
        // end the wait, and a release made before the wait began is not missed.
        released_.wait(lock, [this] { return open_; });
        // For example, /tmp/x/a.pdf gives the result path /tmp/x/a.out.pdf; replace_extension
        // works on a copy, so url itself is not changed.
        return resultFor(std::filesystem::path(url).replace_extension(".out.pdf"));
    });
}

void HeldConversions::release() {
    std::lock_guard lock(mutex_);
    // open_ never goes back to false, so once released, every later conversion passes straight
    // through.
    open_ = true;
    released_.notify_all();
}

std::vector<std::filesystem::path> makeFiles(const TempDir& folder, const std::vector<std::string>& names,
                                             std::size_t bytes) {
    std::vector<std::filesystem::path> files;
    for (const std::string& name : names) {
        const auto file = folder.path() / name;
        writeFile(file, std::string(bytes, 'x'));
        files.push_back(file);
    }
    return files;
}

void settle() {
    // Several rounds, because handling one batch can post further events or schedule more
    // deletions.
    for (int i = 0; i < 4; ++i) {
        // processEvents alone does not run deleteLater deletions outside an event loop, so they
        // are flushed explicitly first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void showActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    settle();
}

void pressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    // Falls back to the window when no widget has focus.
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QCoreApplication::sendEvent(at, &event);
}

void runQuietly(AppModel& model) {
    model.updateSettings([](ExportSettings& s) {
        s.revealWhenDone = false;
        s.saveNextToOriginal = true;
    });
}

QFont crispFont() {
    QFont font = SystemStyle::interfaceFont(12);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

namespace {

QImage croppedToInk(const QImage& image) {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    // The top-left pixel is taken as the background colour; every other colour counts as ink.
    const QRgb background = image.pixel(0, 0);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Without ink, left never moved and right stayed -1, giving a null image. Ink spanning x 3..7
    // and y 10..12 yields a 5×3 copy.
    return right < 0 ? QImage() : image.copy(left, top, right - left + 1, bottom - top + 1);
}

} // namespace

QImage drawnLine(const QString& line, Qt::LayoutDirection direction) {
    QImage image(900, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The direction sets the base direction Qt uses to order mixed left-to-right and right-to-left
    // runs in the line.
    painter.setLayoutDirection(direction);
    painter.setFont(crispFont());
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, line);
    painter.end();
    return croppedToInk(image);
}

int placeIn(const QImage& picture, const QString& part) {
    const QImage piece = drawnLine(part, Qt::LeftToRight);
    const QImage whole = picture.convertToFormat(QImage::Format_RGB32);
    // Brute-force search over every offset. Pixels compare only as black or not black, which the
    // unsmoothed font makes exact.
    for (int top = 0; top + piece.height() <= whole.height(); ++top) {
        for (int x = 0; x + piece.width() <= whole.width(); ++x) {
            bool same = true;
            for (int px = 0; px < piece.width() && same; ++px) {
                for (int y = 0; y < piece.height() && same; ++y) {
                    same = (whole.pixel(x + px, top + y) == qRgb(0, 0, 0)) ==
                           (piece.pixel(px, y) == qRgb(0, 0, 0));
                }
            }
            if (same) {
                // Returns the first match, scanning rows from the top and then x from the left.
                return x;
            }
        }
    }
    return -1;
}

int placeOf(const QString& line, const QString& part, Qt::LayoutDirection direction) {
    return placeIn(drawnLine(line, direction), part);
}

bool shown(const QWidget* widget, const QWidget* top) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->isHidden()) {
            return false;
        }
        if (w == top) {
            return true;
        }
    }
    // Also true when top is not an ancestor of widget, provided no ancestor is hidden.
    return true;
}

} // namespace vellora::test
