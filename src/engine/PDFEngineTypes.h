#pragma once

// What an engine run is asked to do.

#include "model/ExportModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellora::PDFEngine {

// What happens to the pictures of a PDF. Equal when of the same kind with equal payloads.
class ImagePolicy {
public:
    enum class Kind { lossless, lossy, untouched };

    // No pixel altered by encoding; with a limit, pictures placed more than 8 % above it are
    // downsampled to it and stored with Flate when that makes them smaller.
    static ImagePolicy lossless(std::optional<double> maxPPI = std::nullopt) {
        ImagePolicy policy(Kind::lossless);
        policy.maxPPI_ = maxPPI;
        return policy;
    }
    // Every picture of 1024 pixels or more is encoded again, downsampled first when placed
    // more than 8 % above the compression's resolution.
    static ImagePolicy lossy(ImageCompression compression) {
        ImagePolicy policy(Kind::lossy);
        policy.compression_ = compression;
        return policy;
    }
    static ImagePolicy untouched() { return ImagePolicy(Kind::untouched); }

    Kind kind() const { return kind_; }
    bool isLossless() const { return kind_ == Kind::lossless; }
    bool isLossy() const { return kind_ == Kind::lossy; }
    bool isUntouched() const { return kind_ == Kind::untouched; }
    // The resolution limit of a lossless policy; absent for the other kinds.
    const std::optional<double>& maxPPI() const { return maxPPI_; }
    // The compression of a lossy policy; absent for the other kinds.
    const std::optional<ImageCompression>& compression() const { return compression_; }

    bool operator==(const ImagePolicy& other) const = default;

private:
    explicit ImagePolicy(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<double> maxPPI_;
    std::optional<ImageCompression> compression_;
};

// What one engine run is asked to do; the caller fills it field by field.
struct Options {
    ImagePolicy policy = ImagePolicy::untouched();
    std::optional<std::vector<std::int64_t>> pageIndices; // 0-based pages to keep, in order
    bool stripMetadata = false;
    std::optional<std::string> password; // absent or empty: no encryption
    std::optional<std::string> title;    // written when the title carries the staging marker
    bool optimizeStructure = false;
    bool heavyPagesToPicture = false;

    bool operator==(const Options& other) const = default;
};

} // namespace vellora::PDFEngine
