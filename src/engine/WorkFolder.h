#pragma once

// Names inside a conversion's work folder. Every path handed to qpdf, unzip or Ghostscript comes
// from here or from `absolute`: an absolute path starts with "/", so no file name, whatever its
// first character, can be read as an option ("-name.pdf") or an argument file ("@name.pdf").

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace vellora::WorkFolder {

// `path` made absolute against the current folder (an absolute path stays as it is).
std::filesystem::path absolute(const std::filesystem::path& path);

// A new name in `work`: prefix + a new UUID + extension, absolute. Nothing is created.
std::filesystem::path newFile(const std::filesystem::path& work, std::string_view prefix,
                              std::string_view extension);

// A new folder in `work`, named prefix + a new UUID, created private to the user; absolute.
// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path newFolder(const std::filesystem::path& work, std::string_view prefix);

// Writes `bytes` into a new file of `work` (named as by newFile) and returns its absolute path.
// Throws std::filesystem::filesystem_error with `what` when the write fails.
std::filesystem::path writeNewFile(const std::filesystem::path& work, std::string_view prefix,
                                   std::string_view extension, std::string_view bytes,
                                   const char* what = "Could not write", mode_t mode = 0600);

} // namespace vellora::WorkFolder
