#pragma once

#include "platform/VipsSupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The pages of a TIFF file, found by following its chain of page directories once, and each page
// read as if the file held it alone. libvips counts every page of a file each time it opens one
// and libtiff walks the directories before the one asked for, so opening each page of a long
// file in turn would cost time in proportion to the square of its length.
namespace vellora::TIFFPages {

// Where one page's directory lies, and where it stores the offset of the next one.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t nextLink = 0;
};

struct Layout {
    bool bigEndian = false;
    bool bigTIFF = false;
    std::vector<Directory> directories; // in page order
};

// The directories of a TIFF (classic or BigTIFF, either byte order), up to the first link that
// leaves the data or leads back to a directory already seen; none when there is not one.
std::optional<Layout> layout(std::span<const std::uint8_t> data);

// A libvips source of the file's bytes as they read with page `page` of `layout` alone: the
// header leads to that page's directory, and the directory to no further one. `data` must live
// as long as `owner`, which the source keeps.
VipsSourcePtr pageSource(std::shared_ptr<const void> owner, std::span<const std::uint8_t> data,
                         const Layout& layout, std::size_t page);

} // namespace vellora::TIFFPages
