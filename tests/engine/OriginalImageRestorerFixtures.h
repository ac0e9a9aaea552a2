#pragma once

// Test material for the original-picture restorer: pictures made with libvips, zip archives
// written byte by byte (so that hostile entry names can be stored), minimal OOXML packages and
// small PDFs written by hand.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellora::test::restorer {

// Pictures. `kind` picks one of several distinct colour layouts so that different pictures never
// look alike at 16 x 16.
struct Samples {
    int width = 0;
    int height = 0;
    int bands = 0;          // interleaved samples per pixel
    int bytesPerSample = 1; // 1 or 2 (two bytes: most significant first)
    std::string data;
};

std::string pngRGB(int width, int height, int kind, const std::string& icc = {});
std::string pngRGBA(int width, int height, int kind);        // real transparency: an opaque disc
std::string pngOpaqueAlpha(int width, int height, int kind); // alpha channel, all 255
std::string pngRGB16(int width, int height, int kind);
std::string pngGrey(int width, int height, int kind, bool withAlpha);
std::string jpegCMYK(int width, int height, int kind, int quality);
std::string jpegRGB(int width, int height, int kind, int quality, const std::string& icc = {});
std::string jpegGrey(int width, int height, int kind, int quality);
std::string jpegInverted(int width, int height, int kind, int quality);
// A JPEG stored turned a quarter to the left with EXIF orientation 6, so that it shows upright
// at width x height.
std::string jpegOrientation6(int width, int height, int kind, int quality);
// Re-encodes any picture as an RGB JPEG at its displayed size (orientation applied), optionally
// resized to width x height, dropping alpha onto white.
std::string reencodeJPEG(const std::string& picture, int quality, int width = 0, int height = 0);

// The decoded samples of a picture file, orientation applied; alpha kept as the last band.
Samples decode(const std::string& picture);
// Largest difference between two sample buffers of the same layout (or -1 when layouts differ).
int maxDifference(const Samples& a, const Samples& b);

std::string adobeRGBProfile(); // an ICC profile that is not sRGB

// Zip archives, stored without compression.
struct ZipEntry {
    std::string name;
    std::string data; // for a symbolic link: its target
    bool symlink = false;
};
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// Minimal Office packages. Each picture is placed at its pixel size (1 px = 9525 EMU).
struct PlacedPicture {
    std::string mediaName; // file name inside the media folder
    std::string data;
    int width = 0;
    int height = 0;
    std::string blipExtras; // extra children of <a:blip>, e.g. a brightness change
};
void writeDocx(const std::filesystem::path& file, const std::vector<PlacedPicture>& pictures);
void writePptx(const std::filesystem::path& file, const std::vector<PlacedPicture>& pictures);

// Converts Office packages to PDF with LibreOffice headless in one run; returns the PDFs in the
// order of `packages`. Throws when a PDF is missing.
std::vector<std::filesystem::path>
exportWithLibreOffice(const std::vector<std::filesystem::path>& packages,
                      const std::filesystem::path& outDir);

// A one-page PDF showing each image stream. `dict` holds the entries of the image dictionary
// apart from /Type, /Subtype and /Length; `mask` (when not empty) becomes an /SMask of a
// DeviceGray Flate picture of the same size, with `maskDictExtras` added to its dictionary.
struct PdfImage {
    std::string dict;
    std::string data;
    std::string maskSamples;
    std::string maskDictExtras;
};
struct PdfLayout {
    std::vector<int> imageObjects; // object number of each image, in the order given
    std::vector<int> maskObjects;  // object number of each mask, 0 when none
    int maxObjectID = 0;
};
PdfLayout writePdf(const std::filesystem::path& file, const std::vector<PdfImage>& images);

std::string zlibCompress(const std::string& bytes);
std::string zlibDecompress(const std::string& bytes);

} // namespace vellora::test::restorer
