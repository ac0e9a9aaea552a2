/*
 * Finds the page directories of a TIFF held in memory and serves one page at a time as a libvips
 * source that reads the original bytes with two links rewritten as they are read. layout walks the
 * directory chain once; pageSource builds a PageView from that layout and hands it to a custom
 * source, which owns the view and calls its read and seek callbacks, sharing one read position.
 */
#include "platform/TIFFPages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace vellora::TIFFPages {

namespace {

// Reads `size` bytes at `p` as an unsigned integer: in big-endian order p[0] is the highest byte,
// otherwise the lowest, so the bytes 01 02 give 0x0102 or 0x0201.
std::uint64_t number(const std::uint8_t* p, int size, bool bigEndian) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= std::uint64_t{p[bigEndian ? i : size - 1 - i]} << (8 * (size - 1 - i));
    return value;
}

// The bytes with the two links changed.
class PageView {
public:
    // The first patch overwrites the header's first-directory offset (byte 4, or 8 in BigTIFF)
    // with this page's directory; the second writes 0 into that directory's next link, ending the
    // chain. `page` must index layout.directories.
    PageView(std::shared_ptr<const void> owner, std::span<const std::uint8_t> data,
             const Layout& layout, std::size_t page)
        : owner_(std::move(owner)), data_(data), bigEndian_(layout.bigEndian) {
        const int linkSize = layout.bigTIFF ? 8 : 4;
        patches_[0] = {layout.bigTIFF ? 8u : 4u, linkSize, layout.directories[page].offset};
        patches_[1] = {layout.directories[page].nextLink, linkSize, 0};
    }

    // A libvips source reading the view; it owns the view.
    static VipsSourcePtr source(std::unique_ptr<PageView> view) {
        VipsSourcePtr custom(VIPS_SOURCE(vips_source_custom_new()));
        g_signal_connect(custom.get(), "read", G_CALLBACK(&PageView::read), view.get());
        g_signal_connect(custom.get(), "seek", G_CALLBACK(&PageView::seek), view.get());
        // The destroy notify deletes the view only when the source object goes, so the raw pointer
        // given to both signals stays valid for as long as they can fire.
        g_object_set_data_full(G_OBJECT(custom.get()), "vellora-view", view.release(),
                               [](gpointer p) { delete static_cast<PageView*>(p); });
        return custom;
    }

private:
    struct Patch {
        std::uint64_t at = 0;
        int size = 0;
        std::uint64_t value = 0;
    };

    // Copies up to `length` bytes from the current position, then overlays each patch byte that
    // falls in the copied range, so a patch split across two reads comes out right in both; 0
    // means the end of the data.
    static gint64 read(VipsSourceCustom*, void* buffer, gint64 length, gpointer self) {
        auto& view = *static_cast<PageView*>(self);
        const auto data = view.data_;
        if (length <= 0 || view.position_ >= data.size())
            return 0;
        const std::uint64_t start = view.position_;
        const std::uint64_t end = std::min<std::uint64_t>(data.size(), start + length);
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::memcpy(out, data.data() + start, end - start);
        for (const Patch& patch : view.patches_) {
            for (int i = 0; i < patch.size; ++i) {
                const std::uint64_t at = patch.at + i;
                if (at >= start && at < end)
                    out[at - start] = view.patchByte(patch, i);
            }
        }
        view.position_ = end;
        return static_cast<gint64>(end - start);
    }

    static gint64 seek(VipsSourceCustom*, gint64 offset, int whence, gpointer self) {
        auto& view = *static_cast<PageView*>(self);
        const auto size = static_cast<gint64>(view.data_.size());
        const gint64 base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<gint64>(view.position_)
                                                 : size;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return -1;
        const gint64 target = base + offset;
        // A target past the end is accepted; a read from there returns 0.
        if (target < 0)
            return -1;
        view.position_ = static_cast<std::uint64_t>(target);
        return target;
    }

    // Byte `i` of the patch value in the file's byte order: for a 4-byte value, byte 0 is the
    // highest in big-endian order and the lowest otherwise.
    std::uint8_t patchByte(const Patch& patch, int i) const {
        const int shift = bigEndian_ ? 8 * (patch.size - 1 - i) : 8 * i;
        return static_cast<std::uint8_t>(patch.value >> shift);
    }

    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> data_;
    bool bigEndian_ = false;
    std::array<Patch, 2> patches_{};
    std::uint64_t position_ = 0;
};

} // namespace

std::optional<Layout> layout(std::span<const std::uint8_t> d) {
    if (d.size() < 8)
        return std::nullopt;
    Layout layout;
    // "MM" marks big-endian and any other first byte is read as little-endian; version 43 marks
    // BigTIFF, whose header is 16 bytes with an 8-byte first offset at byte 8.
    layout.bigEndian = d[0] == 'M';
    layout.bigTIFF = number(d.data() + 2, 2, layout.bigEndian) == 43;
    if (layout.bigTIFF && d.size() < 16)
        return std::nullopt;
    const int countSize = layout.bigTIFF ? 8 : 2;
    const int entrySize = layout.bigTIFF ? 20 : 12;
    const int linkSize = layout.bigTIFF ? 8 : 4;
    std::uint64_t offset = number(d.data() + (layout.bigTIFF ? 8 : 4), linkSize, layout.bigEndian);
    std::unordered_set<std::uint64_t> seen;
    // A directory is followed only if its count lies inside the data and its offset is new, so a
    // chain that loops back stops there.
    while (offset != 0 && offset <= d.size() - countSize && seen.insert(offset).second) {
        const std::uint64_t count = number(d.data() + offset, countSize, layout.bigEndian);
        const std::uint64_t room = (d.size() - offset - countSize) / entrySize;
        // Comparing the count with the entries that fit, before multiplying, keeps count *
        // entrySize from overflowing.
        if (count > room)
            break;
        // For a classic directory at offset 8 with 2 entries, the link lies at 8 + 2 + 24 = 34, so
        // the data must reach 38 bytes.
        const std::uint64_t link = offset + countSize + count * entrySize;
        if (link > d.size() - linkSize)
            break;
        layout.directories.push_back({offset, link});
        offset = number(d.data() + link, linkSize, layout.bigEndian);
    }
    if (layout.directories.empty())
        return std::nullopt;
    return layout;
}

VipsSourcePtr pageSource(std::shared_ptr<const void> owner, std::span<const std::uint8_t> data,
                         const Layout& layout, std::size_t page) {
    // Each call makes its own view, so every page source keeps its own position.
    return PageView::source(std::make_unique<PageView>(std::move(owner), data, layout, page));
}

} // namespace vellora::TIFFPages
