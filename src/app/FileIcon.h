#pragma once
// A file's icon from its MIME type and the desktop's icon theme.
#include <QIcon>
#include <filesystem>

namespace vellora::FileIcon {

// The icon of the file at `location`, judged by its name (rows are painted often, so the file
// is not read); a generic document icon when the theme has none.
QIcon forPath(const std::filesystem::path& location);

} // namespace vellora::FileIcon
