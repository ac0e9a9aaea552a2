#pragma once
// Helpers of the view tests: a model with queued files in given states, and a conversion
// that holds a run open until released.
#include "AppTestSupport.h"

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vellora::test {

// Conversions wait until released, so a run stays open for as long as a test needs.
class HeldConversions {
public:
    AppServices services();
    void release();
    ~HeldConversions() { release(); }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

// A folder of small files with the given names, each of `bytes` bytes.
std::vector<std::filesystem::path> makeFiles(const TempDir& folder, const std::vector<std::string>& names,
                                             std::size_t bytes = 1000);

// The first descendant with that object name and type; fails the test when there is none.
template <class W> W* child(const QObject& parent, const QString& name) {
    W* found = parent.findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// A font whose glyphs are drawn without smoothing, so that equal texts give equal pixels.
QFont crispFont();
// A line as the window draws it, in a window of the given direction, cropped to its ink.
QImage drawnLine(const QString& line, Qt::LayoutDirection direction);
// Where `part`, drawn alone in an English window, stands whole in `picture` (nothing reordered
// it): its x, or -1.
int placeIn(const QImage& picture, const QString& part);
int placeOf(const QString& line, const QString& part, Qt::LayoutDirection direction);

// Runs the posted events and the deferred deletions a few times over.
void settle();
// Shows the window as the active one and lets it settle.
void showActive(QWidget& window);
// A key press on the control that has the focus, as the keyboard gives it.
void pressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = {});
// Runs that leave their outputs next to their sources and reveal nothing.
void runQuietly(AppModel& model);

// Whether a widget would be drawn: it and all its ancestors up to `top` are not hidden.
bool shown(const QWidget* widget, const QWidget* top);

} // namespace vellora::test
