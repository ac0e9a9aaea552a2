/*
 * Checks that pictures in hand-built one-page PDFs decode the same way through the picture source
 * as through qpdf's full-decode dump. It also checks that image optimization turns away a JPEG
 * whose header claims an enormous size, with no entries, no report and no long delay. Helpers
 * build JPEG bytes, zlib streams and the PDF file itself. compare then loads the object graph and
 * hands it, with the file, to the shared comparison support.
 */
#include "engine/PDFPictureSource.h"

#include "engine/PDFEngineImages.h"
#include "platform/Deflate.h"
#include "platform/JPEGDecode.h"
#include "support/HandWrittenPDF.h"
#include "support/PictureComparison.h"
#include "support/TestSupport.h"
#include "support/TestJPEG.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <jpeglib.h>
#include <random>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Pictures

// A JPEG written by libjpeg directly, progressive when asked; CMYK carries the Adobe marker.
std::string jpegFile(int width, int height, int components, bool progressive, unsigned seed = 1) {
    const Bytes samples = test::noisySamples(width, height, components, seed);
    return test::encodeJPEG(samples, width, height, components, 80, progressive);
}

std::string zlib(const std::string& data) {
    // The bytes produced by PDFImageCodec::flate are copied into a std::string, the form pdfStream
    // takes for stream data.
    const auto bytes = PDFImageCodec::flate(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    return {bytes->begin(), bytes->end()};
}

// Copies byte for byte, so sample buffers can serve as stream data.
std::string asText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A one-page PDF holding every picture of `pictures` (dictionary inside, data).
void writePictures(const fs::path& path,
                   const std::vector<std::pair<std::string, std::string>>& pictures,
                   const std::vector<std::string>& extraObjects = {}) {
    // Object 3, the page, starts empty and is filled in last, because it must name the picture and
    // content objects that get their numbers only as they are appended. Extra objects follow it,
    // so the first extra is object 4.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
    std::string xobjects;
    for (const auto& extra : extraObjects)
        objects.push_back(extra);
    std::string content;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        objects.push_back(test::pdfStream("/Type /XObject /Subtype /Image " + pictures[i].first,
                                          pictures[i].second));
        const std::string name = "/Im" + std::to_string(i);
        // Right after push_back, objects.size() is the picture's one-based object number: with one
        // extra object, the first picture becomes object 5.
        xobjects += name + " " + std::to_string(objects.size()) + " 0 R ";
        // Each picture is drawn at 100 × 100 points at the origin inside its own q/Q pair, so
        // every one is placed on the page.
        content += "q 100 0 0 100 0 0 cm " + name + " Do Q\n";
    }
    // The content stream is appended after all pictures, so its number is the vector's final size,
    // used in the page's /Contents.
    objects.push_back(test::pdfStream("", content));
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " +
                 xobjects + " >> >> /Contents " + std::to_string(objects.size()) + " 0 R >>";
    test::writeFile(path, test::pdfFile(objects));
}

// ---- The comparison with qpdf's dump at decode level "all"

// Every picture of `pdf` decoded from qpdf's dump and from the picture source; throws when qpdf
// cannot load or dump the file.
test::PictureComparison compare(const fs::path& pdf, const fs::path& work) {
    return test::comparePictures(pdf, PDFObjectGraph::load(pdf, work), work);
}

TEST(PDFPictureSourceTest, DecodesHandMadePicturesAsQpdfDoes) {
    test::TempDir dir;
    const std::string rgb = jpegFile(64, 48, 3, false);
    // Half a JPEG loses the end of its data, including the end-of-image marker.
    std::string truncated = rgb.substr(0, rgb.size() / 2);
    std::string corrupt = rgb;
    // Forty bytes from the middle onward are overwritten with one value; the start of the file
    // stays as written.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i)
        corrupt[i] = char(0xA5);
    // Six bytes per pixel give three 16-bit components for the 40 × 30 RGB picture at 16 bits per
    // component.
    const std::string raw16 = asText(test::noisySamples(40, 30, 6, 4));
    // One byte per pixel, each an index into the palette held in object 4.
    const std::string indices = asText(test::noisySamples(40, 30, 1, 5));
    const std::vector<std::pair<std::string, std::string>> pictures = {
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", rgb},
        {"/Width 40 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
         jpegFile(40, 30, 1, false)},
        {"/Width 40 /Height 30 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode",
         jpegFile(40, 30, 4, false)},
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
         jpegFile(64, 48, 3, true)},
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
         truncated},
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
         corrupt},
        // Sizes that differ from the JPEG's own.
        {"/Width 32 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", rgb},
        {"/Width 64 /Height 96 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", rgb},
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
         "/DecodeParms << /ColorTransform 1 >>",
         rgb},
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
         "/Filter [/FlateDecode /DCTDecode]",
         zlib(rgb)},
        {"/Width 64 /Height 48 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
         "/Filter [/ASCIIHexDecode /DCTDecode]",
         [&] {
             // Two upper-case hex digits per byte, closed by the '>' end-of-data marker that
             // ASCIIHexDecode reads.
             std::string hex;
             for (unsigned char c : rgb) {
                 char pair[3];
                 std::snprintf(pair, sizeof pair, "%02X", c);
                 hex += pair;
             }
             return hex + ">";
         }()},
        {"/Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode",
         zlib(raw16)},
        {"/Width 40 /Height 30 /ColorSpace [/Indexed /DeviceRGB 255 4 0 R] /BitsPerComponent 8 "
         "/Filter /FlateDecode",
         zlib(indices)},
        {"/Width 40 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
         "not zlib data"},
    };
    // The extra object becomes object 4, the palette: 256 × 1 × 3 bytes, the 256 RGB entries an
    // indexed space with highest index 255 needs.
    writePictures(
        dir / "pictures.pdf", pictures,
        {test::pdfStream("/Filter /FlateDecode", zlib(asText(test::noisySamples(256, 1, 3, 6))))});
    const test::PictureComparison result = compare(dir / "pictures.pdf", dir.path());
    // Every picture is counted, broken ones included, while the lower bounds make sure a fair
    // share was actually decoded rather than failing alike on both sides.
    EXPECT_EQ(result.pictures, int(pictures.size()));
    EXPECT_TRUE(result.differences.empty()) << ::testing::PrintToString(result.differences);
    EXPECT_GE(result.decoded, 8);
    EXPECT_GE(result.decodedInProcess, 4); // RGB, grey, CMYK and progressive at least
}

TEST(PDFPictureSourceTest, JPEGClaimingAHugeSizeIsRefusedBeforeDecoding) {
    test::TempDir dir;
    // A small JPEG whose frame header says 65000 x 65000.
    std::string jpeg = jpegFile(16, 16, 3, false);
    // After the FF C0 frame marker come a two-byte length and a one-byte precision, so the
    // big-endian height sits at offset 5 and the width at offset 7; FD E8 written at both gives
    // 65000.
    const std::size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (const std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = char(0xFD);
        jpeg[at + 1] = char(0xE8);
    }
    // Parsing the patched bytes confirms that the header now claims the huge size, so the test
    // reaches the size check.
    const JPEGDecode::Header header = *JPEGDecode::readHeader(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    ASSERT_EQ(header.width, 65000);
    const std::string dict =
        "/Width 65000 /Height 65000 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
    // The JPEG is tried both bare and behind FlateDecode, so the refusal must also hold when the
    // data has to be inflated first.
    for (const auto& [filter, data] :
         {std::pair{std::string("/DCTDecode"), jpeg},
          std::pair{std::string("[/FlateDecode /DCTDecode]"), zlib(jpeg)}}) {
        writePictures(dir / "huge.pdf", {{dict + "/Filter " + filter, data}});
        // The file stays under 2000 bytes, so any slowness or memory use could only come from
        // honouring the claimed 65000 × 65000 size.
        ASSERT_LT(fs::file_size(dir / "huge.pdf"), 2000u);
        const auto start = Clock::now();
        const PDFObjectGraph graph = PDFObjectGraph::load(dir / "huge.pdf", dir.path());
        PDFEngine::Report report;
        // An empty entry list and an unchanged default report show the picture was skipped without
        // recording anything, all within 3 seconds.
        const auto entries = PDFEngine::optimizeImages(graph, dir / "huge.pdf",
                                                       PDFEngine::ImagePolicy::lossy({150, 0.75}),
                                                       dir.path(), report);
        EXPECT_TRUE(entries.empty()) << filter;
        EXPECT_EQ(report, PDFEngine::Report{}) << filter;
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0) << filter;
    }
}

} // namespace
} // namespace vellora
