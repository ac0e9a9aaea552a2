/*
 * Decides whether a HEIF file holds two or more top-level pictures that all agree on size, alpha,
 * luma depth, raw colour profile and first Exif block. Each picture's handle is read into a
 * HeifLook and compared with the first one, so any differing, unreadable or failing picture makes
 * the answer false.
 */
#include "platform/HEIFPictures.h"

#include <libheif/heif.h>
#include <memory>
#include <optional>
#include <vector>

namespace vellora::HEIFPictures {

namespace {

// Deleters let unique_ptr free the context and release each handle on every return path.
struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};

struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// What a loader of all the pictures of a HEIF file states once for every picture.
struct HeifLook {
    int width = 0;
    int height = 0;
    bool alpha = false;
    int depth = 0;
    std::vector<std::uint8_t> profile;
    std::vector<std::uint8_t> exif; // holds the orientation

    // The defaulted comparison requires every field, including the profile and Exif bytes, to
    // match byte for byte.
    bool operator==(const HeifLook&) const = default;
};

std::optional<HeifLook> heifLook(heif_image_handle* handle) {
    HeifLook look;
    look.width = heif_image_handle_get_width(handle);
    look.height = heif_image_handle_get_height(handle);
    look.alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    look.depth = heif_image_handle_get_luma_bits_per_pixel(handle);
    // A size of zero means no profile, and the read is skipped.
    look.profile.resize(heif_image_handle_get_raw_color_profile_size(handle));
    if (!look.profile.empty() &&
        heif_image_handle_get_raw_color_profile(handle, look.profile.data()).code != heif_error_Ok)
        return std::nullopt;
    heif_item_id exif = 0;
    // Only the first Exif block is requested; a picture without one keeps exif empty, which the
    // others must then match.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &exif, 1) == 1) {
        look.exif.resize(heif_image_handle_get_metadata_size(handle, exif));
        if (heif_image_handle_get_metadata(handle, exif, look.exif.data()).code != heif_error_Ok)
            return std::nullopt;
    }
    return look;
}

} // namespace

bool alike(std::span<const std::uint8_t> data) {
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    // The context reads `data` in place, so the span has to outlive the context, which it does
    // within this call.
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr)
                .code != heif_error_Ok)
        return false;
    const int count = heif_context_get_number_of_top_level_images(context.get());
    // A count of zero or one gives false.
    if (count < 2)
        return false;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
    std::optional<HeifLook> first;
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        if (heif_context_get_image_handle(context.get(), id, &raw).code != heif_error_Ok)
            return false;
        const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(raw);
        auto look = heifLook(handle.get());
        if (!look || (first && *look != *first))
            return false;
        if (!first)
            first = std::move(look);
    }
    return true;
}

} // namespace vellora::HEIFPictures
