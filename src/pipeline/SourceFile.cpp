#include "pipeline/SourceFile.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::file_type typeOf(mode_t mode) {
    if (S_ISREG(mode))
        return fs::file_type::regular;
    if (S_ISDIR(mode))
        return fs::file_type::directory;
    if (S_ISFIFO(mode))
        return fs::file_type::fifo;
    if (S_ISCHR(mode))
        return fs::file_type::character;
    if (S_ISBLK(mode))
        return fs::file_type::block;
    if (S_ISSOCK(mode))
        return fs::file_type::socket;
    return fs::file_type::unknown;
}

} // namespace

SourceFile::SourceFile(const fs::path& source) : path_(source) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    FileDescriptor opened(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0) {
        // A socket, or a file the user may not read: judged by the name, as it stands.
        std::error_code error;
        const fs::file_status status = fs::status(source, error);
        type_ = error ? fs::file_type::not_found : status.type();
        return;
    }
    type_ = typeOf(info.st_mode);
    if (type_ != fs::file_type::regular && type_ != fs::file_type::directory)
        return; // never read
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return;
    file_ = std::move(opened);
}

fs::path SourceFile::readable() const {
    if (file_.get() < 0)
        return path_;
    // The process's own number rather than "self": the programs it starts reach it too.
    return fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(file_.get());
}

bool SourceFile::removed() const {
    struct stat info {};
    return file_.get() >= 0 && ::fstat(file_.get(), &info) == 0 && info.st_nlink == 0;
}

} // namespace vellora
