// Throughput of the picture codec on a 4000 x 3000 photograph-like picture: decoding, resizing
// to half size and JPEG encoding (optimal Huffman tables), beside libjpeg-turbo called directly
// on the same samples with its default tables.
#include "engine/PDFImageCodec.h"
#include "platform/ImageDestination.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <jpeglib.h>
#include <random>
#include <vips/vips.h>

using namespace vellora;

namespace {

// The seed is fixed, so every invocation encodes identical samples. Smooth sine and cosine
// shading, weighted differently for each of the three interleaved 8-bit channels, plus noise,
// clamped to 0 to 255.
PixelImage photograph(std::int64_t width, std::int64_t height) {
    PixelImage image{width, height, 3, 8, {}};
    image.data.resize(std::size_t(width * height * 3));
    std::mt19937 random(11);
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const double fx = double(x) / double(width), fy = double(y) / double(height);
            const double shade =
                0.5 + 0.25 * std::sin(fx * 9.0 + fy * 4.0) * std::cos(fy * 7.0 - fx * 3.0);
            for (int c = 0; c < 3; ++c) {
                const double v = 255.0 * (shade * (0.7 + 0.15 * c) + 0.2 * fy * (2 - c) / 2) +
                                 int(random() % 9) - 4;
                image.data[i++] = std::uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return image;
}

// Best of `runs` timings, in seconds.
double best(int runs, const std::function<void()>& work) {
    // Starts far above any real timing, so the first run always replaces it.
    double fastest = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(
            fastest,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

// Encodes into a memory buffer and returns only the compressed size. The buffer that libjpeg
// allocates is freed here with free.
std::size_t libjpegDirect(const PixelImage& image, int quality, bool optimal = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE is libjpeg's force_baseline, which keeps the quantization values in the baseline range.
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = optimal ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are interleaved RGB, so a scanline starts at row × width × 3. The const_cast is
        // only because libjpeg takes non-const rows.
        JSAMPROW row = const_cast<JSAMPROW>(image.data.data()) +
                       std::size_t(info.next_scanline) * info.image_width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return size;
}

} // namespace

int main() {
    ensureImageLibrary();
    // One worker thread for libvips, to match the single-threaded libjpeg calls.
    vips_concurrency_set(1); // one core for every measurement
    const PixelImage photo = photograph(4000, 3000);
    const double megapixels = double(photo.width * photo.height) / 1e6;
    constexpr int runs = 5;

    std::optional<PDFImageCodec::Bytes> encoded;
    // The codec's 0.75 converted to libjpeg's scale, so both encoders compress at the same
    // setting.
    const int quality = ImageDestination::jpegQuality(PDFImageCodec::imageIOQuality(0.75));
    std::size_t directSize = 0;
    // Taken in turns, so that a busy machine slows both alike.
    double ours = 1e30;
    double direct = 1e30;
    double directOptimal = 1e30;
    std::size_t directOptimalSize = 0;
    // Fifteen rounds, one timing of each encoder per round, each keeping its minimum.
    for (int round = 0; round < 3 * runs; ++round) {
        ours = std::min(ours, best(1, [&] { encoded = PDFImageCodec::jpeg(photo, 0.75); }));
        direct = std::min(direct, best(1, [&] { directSize = libjpegDirect(photo, quality); }));
        directOptimal = std::min(directOptimal, best(1, [&] {
                                     directOptimalSize = libjpegDirect(photo, quality, true);
                                 }));
    }
    std::printf("jpeg 0.75 (libjpeg quality %d): %.1f MP/s, %zu bytes\n", quality,
                megapixels / ours, encoded ? encoded->size() : 0);
    std::printf("libjpeg-turbo direct:          %.1f MP/s, %zu bytes\n", megapixels / direct,
                directSize);
    std::printf("libjpeg-turbo, optimal tables: %.1f MP/s, %zu bytes\n", megapixels / directOptimal,
                directOptimalSize);
    // Goal: at least 70 % of libjpeg-turbo with its default tables (optimal tables cost a pass).
    std::printf("jpeg throughput vs direct:     %.0f %%\n", 100.0 * direct / ours);

    std::optional<PixelImage> half;
    const double resample = best(runs, [&] { half = PDFImageCodec::resample(photo, 2000, 1500); });
    std::printf("resample to 2000 x 1500:       %.1f MP/s of input (%.3f s)\n",
                megapixels / resample, resample);

    const auto dir = std::filesystem::temp_directory_path() / "vellora-bench-codec";
    std::filesystem::create_directories(dir);
    const auto file = dir / "photo.jpg";
    // encoded is set by every round above, so it holds the last JPEG written by the codec.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), std::streamsize(encoded->size()));
    // The image dictionary that decode needs to read the stream as a 4000 x 3000 RGB JPEG.
    const Json dict = {{"/Width", 4000},
                       {"/Height", 3000},
                       {"/ColorSpace", "/DeviceRGB"},
                       {"/BitsPerComponent", 8},
                       {"/Filter", "/DCTDecode"}};
    // A minimal object graph with two empty objects, enough to pass to decode.
    const PDFObjectGraph graph(Json{{"qpdf", Json::array({Json::object(), Json::object()})}});
    std::optional<PDFImageCodec::Decoded> decoded;
    const double decode =
        best(runs, [&] { decoded = PDFImageCodec::decode(dict, file, graph, {}); });
    std::printf("decode JPEG 4000 x 3000:       %.1f MP/s (%.3f s)%s\n", megapixels / decode,
                decode, decoded ? "" : " FAILED");
    // The same JPEG bytes held in memory, for comparison with the decode that reads the file.
    const PDFImageCodec::StreamData stored{dict, *encoded, true};
    const double inProcess =
        best(runs, [&] { decoded = PDFImageCodec::decode(stored, graph, {}); });
    std::printf("decode stored JPEG in process: %.1f MP/s (%.3f s)%s\n", megapixels / inProcess,
                inProcess, decoded ? "" : " FAILED");

    // The first call supplies the size reported below. The timed runs discard their result.
    const auto raw = PDFImageCodec::flate(photo.data);
    const double flate = best(3, [&] { (void)PDFImageCodec::flate(photo.data); });
    std::printf("flate of the samples:          %.1f MB/s, %zu bytes\n",
                double(photo.data.size()) / 1e6 / flate, raw ? raw->size() : 0);
    // Removes the temporary folder and the written JPEG.
    std::filesystem::remove_all(dir);
    return 0;
}
