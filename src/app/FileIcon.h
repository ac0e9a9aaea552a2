#pragma once
// A file's icon: the desktop's icon for its type, the freedesktop icon theme's generic one when the
// desktop names none, and a picture of our own for its kind when no icon theme has one either.
#include "model/ExportModel.h"

#include <QIcon>
#include <filesystem>
#include <optional>

namespace vellora::FileIcon {

// The icon of the file at `location`, judged by its name (rows are painted often, so the file is
// not read). Never empty.
QIcon forPath(const std::filesystem::path& location);

// Our own picture for a kind of source; a plain page for none.
QIcon ownIcon(std::optional<SourceKind> kind);

} // namespace vellora::FileIcon
