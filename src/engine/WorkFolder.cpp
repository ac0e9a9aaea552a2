/*
 * Builds unique absolute names inside a work folder from a prefix, a random UUID and an extension.
 * newFolder and writeNewFile then create a 0700 folder under such a name, or write a file with the
 * given mode.
 */
#include "engine/WorkFolder.h"

#include "platform/FileIO.h"
#include "platform/UUID.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace vellora::WorkFolder {

namespace fs = std::filesystem;

fs::path absolute(const fs::path& path) {
    return fs::absolute(path).lexically_normal();
}

fs::path newFile(const fs::path& work, std::string_view prefix, std::string_view extension) {
    std::string name(prefix);
    name += UUID::random();
    name += extension;
    return WorkFolder::absolute(work) / name;
}

fs::path newFolder(const fs::path& work, std::string_view prefix) {
    const fs::path folder = newFile(work, prefix, "");
    // mkdir fails on an existing entry instead of reusing it, so a folder is never shared. The
    // process umask can still narrow the 0700 mode.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot create folder", folder,
                                   std::error_code(errno, std::generic_category()));
    return folder;
}

fs::path writeNewFile(const fs::path& work, std::string_view prefix, std::string_view extension,
                      std::string_view bytes, const char* what, mode_t mode) {
    const fs::path file = newFile(work, prefix, extension);
    FileIO::write(file, bytes, what, mode);
    return file;
}

} // namespace vellora::WorkFolder
