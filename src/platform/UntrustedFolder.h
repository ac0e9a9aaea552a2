#pragma once
// A folder that a program we do not trust may write while we work in it (LibreOffice's, in its
// sandbox): every name in it is reached through the folder's descriptor without following a link,
// nothing is ever written through a name it placed, and a file is taken from it only when it is a
// regular file, and only as much of it as it held when it was opened.
#include "platform/FileDescriptor.h"

#include <filesystem>
#include <string>

namespace vellora {

class UntrustedFolder {
public:
    // Opens `folder`, refusing a link at its last part; the folders above it must be out of the
    // other program's reach. Throws std::filesystem::filesystem_error.
    explicit UntrustedFolder(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return folder_.get(); }

    // Removes whatever stands at `name`, a folder with everything in it; links are removed, never
    // followed. Nothing standing there is no error.
    void remove(const std::string& name) const;
    // Makes the folder `name` (private to the user) and opens it; throws when anything stands
    // there.
    UntrustedFolder makeFolder(const std::string& name) const;

    // The regular file `name`, open for reading. Throws std::filesystem::filesystem_error:
    // ENOENT when nothing stands there, ELOOP for a link, EINVAL for anything but a regular file
    // (a FIFO is never waited on).
    FileDescriptor openFile(const std::string& name) const;
    // Copies the regular file `name` (as openFile takes it) to `destination`, a new file of ours
    // private to the user (anything standing there is replaced). A partial copy is removed.
    void copyOut(const std::string& name, const std::filesystem::path& destination) const;
    // Places our file `source` in the folder as `name`: a hard link where the file system allows
    // it, else a copy; never through anything that stands at `name`.
    void copyIn(const std::filesystem::path& source, const std::string& name) const;

private:
    UntrustedFolder(FileDescriptor folder, std::filesystem::path path);

    FileDescriptor folder_;
    std::filesystem::path path_;
};

} // namespace vellora
