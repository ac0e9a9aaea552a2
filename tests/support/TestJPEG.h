#pragma once
// JPEG files written by libjpeg itself with its default Huffman tables, for tests that need a real
// JPEG independent of the encoder under test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include <jpeglib.h>
#include <span>
#include <string>

namespace vellora::test {

// Photograph-like samples: a ramp along each row of pixels with noise, `components` per pixel.
inline std::vector<std::uint8_t> noisySamples(int width, int height, int components,
                                              unsigned seed) {
    std::vector<std::uint8_t> data(std::size_t(width) * std::size_t(height) *
                                   std::size_t(components));
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t((i / std::size_t(components)) % 200 + random() % 40);
    return data;
}

// `samples` holds `height` rows of `width` x `components` bytes (1 grey, 3 RGB, 4 CMYK).
inline std::string encodeJPEG(std::span<const std::uint8_t> samples, int width, int height,
                              int components, int quality = 75, bool progressive = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(width) * std::size_t(components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data()) + info.next_scanline * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string file(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return file;
}

} // namespace vellora::test
