#pragma once
// A conversion's source, opened once: every later step reads the file that was opened, whatever
// comes to stand under the source's name meanwhile.
#include "platform/FileDescriptor.h"

#include <filesystem>

namespace vellora {

class SourceFile {
public:
    // Opens what `source` leads to, a link followed once, without waiting on a FIFO or a
    // device. Nothing that can be opened stands there: the steps read the name as it is, and
    // fail where they read it.
    explicit SourceFile(const std::filesystem::path& source);

    // The source as given: its name, its extension and its folder are the output's.
    const std::filesystem::path& path() const { return path_; }

    // What was opened; not_found when nothing could be.
    std::filesystem::file_type type() const { return type_; }

    // A name of the opened file that reaches it from this process and from the programs it
    // starts ("/proc/PID/fd/N"), without a line break; the source's own name when nothing was
    // opened.
    std::filesystem::path readable() const;

    // Whether the opened file has lost its last name (removed, or replaced by another file).
    bool removed() const;

private:
    std::filesystem::path path_;
    FileDescriptor file_;
    std::filesystem::file_type type_ = std::filesystem::file_type::not_found;
};

} // namespace vellora
