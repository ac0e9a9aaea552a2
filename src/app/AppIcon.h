#pragma once
// The application's own icon: the window icon, and the picture installed with the desktop entry.
#include <QIcon>

namespace vellora::AppIcon {

QIcon icon();

} // namespace vellora::AppIcon
