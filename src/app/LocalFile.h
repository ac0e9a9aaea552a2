#pragma once
// Local file names between Qt's texts and the file system's bytes. A name that is not UTF-8 keeps
// its bytes on the way through a URL, and is shown with replacement characters.
#include <QString>
#include <QUrl>
#include <filesystem>

namespace vellora::LocalFile {

// A name chosen in a file panel, in the local file-name encoding.
std::filesystem::path fromName(const QString& name);

// A local file URL (a drop, an open request), byte for byte; empty when it is not local.
std::filesystem::path fromUrl(const QUrl& url);

// The name Qt shows and opens: bytes that are not UTF-8 become replacement characters.
QString toName(const std::filesystem::path& path);

// A file URL that names exactly these bytes.
QUrl toUrl(const std::filesystem::path& path);

} // namespace vellora::LocalFile
