#pragma once
// The window picture of the "-VelloraShot" launch argument.
#include <QString>
#include <filesystem>

class QWidget;

namespace vellora::WindowShot {

// The first visible top-level window, with its menu bar, toolbar and content.
QWidget* firstVisibleWindow();

// Writes the window as PNG; false when nothing could be written.
bool save(QWidget& window, const std::filesystem::path& path);

// Three seconds from now: saves the first visible window (if any) and quits the application.
// Failures are ignored.
void schedule(const std::filesystem::path& path);

} // namespace vellora::WindowShot
