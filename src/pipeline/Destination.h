#pragma once
// Where a finished conversion goes: the output folder, a reserved free name, page-picture names.
#include "model/ExportSettings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::Destination {

// The source's folder, or the chosen output folder (made with its parents). Throws
// ConversionError::outputFolderMissing when neither applies, the file-system error when the
// chosen folder cannot be made.
std::filesystem::path resolveOutputDirectory(const ExportSettings& settings,
                                             const std::filesystem::path& source);

// A destination held in the process-wide set of reserved paths: released right after the move
// into place, or at destruction on every other way out.
class Reservation {
public:
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void release() noexcept;

private:
    friend Reservation reserve(const ExportSettings&, const std::filesystem::path&,
                               const std::string&, std::optional<std::string_view>,
                               const std::filesystem::path&);
    explicit Reservation(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
    bool held_ = true;
};

// Reserves a free destination in `folder` for `base` plus the suffix setting: a file with
// `extension`, or a folder when there is none. A name that would be the source itself gets
// " (optimized)"; a name reserved by another conversion, or (keeping both) one that exists, is
// numbered " 2", " 3" and on. Never throws for a name clash.
Reservation reserve(const ExportSettings& settings, const std::filesystem::path& folder,
                    const std::string& base, std::optional<std::string_view> extension,
                    const std::filesystem::path& source);

bool isReserved(const std::filesystem::path& path);

// Page-picture file names for 1-based page numbers: base + "-" + the number zero-padded to the
// digits of the largest number (at least 2) + "." + extension.
std::vector<std::string> pagePictureNames(const std::string& base,
                                          const std::vector<std::int64_t>& pageNumbers,
                                          std::string_view extension);

} // namespace vellora::Destination
