#include "engine/PDFPictureSource.h"

#include "engine/PDFEngineImages.h"
#include "platform/Deflate.h"
#include "platform/JPEGDecode.h"
#include "support/CorpusGraph.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <jpeglib.h>
#include <mutex>
#include <random>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Pictures

Bytes noisySamples(int width, int height, int components, unsigned seed) {
    Bytes data(std::size_t(width) * std::size_t(height) * std::size_t(components));
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t((i / std::size_t(components)) % 200 + random() % 40);
    return data;
}

// A JPEG written by libjpeg directly, progressive when asked; CMYK carries the Adobe marker.
std::string jpegFile(int width, int height, int components, bool progressive, unsigned seed = 1) {
    const Bytes samples = noisySamples(width, height, components, seed);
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
    jpeg_set_quality(&info, 80, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data()) +
                       std::size_t(info.next_scanline) * std::size_t(width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string file(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return file;
}

std::string zlib(const std::string& data) {
    const auto bytes = PDFImageCodec::flate(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    return {bytes->begin(), bytes->end()};
}

std::string asText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A one-page PDF holding every picture of `pictures` (dictionary inside, data).
void writePictures(const fs::path& path,
                   const std::vector<std::pair<std::string, std::string>>& pictures,
                   const std::vector<std::string>& extraObjects = {}) {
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
        xobjects += name + " " + std::to_string(objects.size()) + " 0 R ";
        content += "q 100 0 0 100 0 0 cm " + name + " Do Q\n";
    }
    objects.push_back(test::pdfStream("", content));
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " +
                 xobjects + " >> >> /Contents " + std::to_string(objects.size()) + " 0 R >>";
    test::writeFile(path, test::pdfFile(objects));
}

// ---- The comparison with qpdf's dump at decode level "all"

struct Comparison {
    int pictures = 0;
    int decoded = 0;
    int decodedInProcess = 0; // stored JPEGs decoded here
    std::vector<std::string> differences;
};

bool sameDecoding(const std::optional<PDFImageCodec::Decoded>& a,
                  const std::optional<PDFImageCodec::Decoded>& b) {
    if (!a || !b)
        return !a && !b;
    return a->image == b->image && a->colorSpace == b->colorSpace;
}

// Every picture of `pdf` decoded from qpdf's dump and from the picture source; throws when qpdf
// cannot load or dump the file.
Comparison compare(const fs::path& pdf, const fs::path& work) {
    const auto graph = test::loadCorpusGraph(pdf, work);
    if (!graph)
        throw std::runtime_error("not loaded");
    Comparison result;
    const std::vector<std::string> refs = graph->imageRefs();
    std::set<std::string> paletteRefs;
    for (const auto& ref : refs) {
        const Json* dict = graph->streamDict(ref);
        const Json* cs = dict && dict->contains("/ColorSpace") ? &(*dict)["/ColorSpace"] : nullptr;
        if (const auto palette = PDFImageCodec::paletteStreamRef(cs, *graph))
            paletteRefs.insert(*palette);
    }
    if (refs.empty())
        return result;
    std::vector<std::string> dumpRefs = refs;
    dumpRefs.insert(dumpRefs.end(), paletteRefs.begin(), paletteRefs.end());
    const auto dumps = PDFObjectGraph::dumpStreams(dumpRefs, pdf, work, "all");
    PDFImageCodec::Palettes palettes;
    for (const auto& ref : paletteRefs) {
        if (const auto dump = dumps.find(ref); dump != dumps.end())
            palettes.emplace(ref, dump->second.data);
    }
    const PDFPictureSource source(pdf, work, refs, paletteRefs);
    for (const auto& ref : refs) {
        const Json* dict = graph->streamDict(ref);
        if (!dict)
            continue;
        ++result.pictures;
        const auto dump = dumps.find(ref);
        const auto before =
            dump == dumps.end()
                ? std::nullopt
                : PDFImageCodec::decode(dump->second.dict, dump->second.data, *graph, palettes);
        const auto stream = source.picture(ref, *dict);
        const auto after =
            stream ? PDFImageCodec::decode(*stream, *graph, source.palettes()) : std::nullopt;
        if (!sameDecoding(before, after)) {
            result.differences.push_back(pdf.filename().string() + " " + ref);
            continue;
        }
        result.decoded += after ? 1 : 0;
        // A stored JPEG that qpdf decoded: the samples themselves are the dump's, byte for byte.
        if (stream && stream->storedJPEG && dump != dumps.end() &&
            !dump->second.dict.contains("/Filter")) {
            const auto samples = JPEGDecode::decode(stream->bytes, maxDecodedImageBytes);
            if (!samples || asText(*samples) != test::readFile(dump->second.data))
                result.differences.push_back(pdf.filename().string() + " " + ref + " samples");
            else
                ++result.decodedInProcess;
        }
    }
    return result;
}

TEST(PDFPictureSourceTest, DecodesHandMadePicturesAsQpdfDoes) {
    test::TempDir dir;
    const std::string rgb = jpegFile(64, 48, 3, false);
    std::string truncated = rgb.substr(0, rgb.size() / 2);
    std::string corrupt = rgb;
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i)
        corrupt[i] = char(0xA5);
    const std::string raw16 = asText(noisySamples(40, 30, 6, 4));
    const std::string indices = asText(noisySamples(40, 30, 1, 5));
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
    writePictures(
        dir / "pictures.pdf", pictures,
        {test::pdfStream("/Filter /FlateDecode", zlib(asText(noisySamples(256, 1, 3, 6))))});
    const Comparison result = compare(dir / "pictures.pdf", dir.path());
    EXPECT_EQ(result.pictures, int(pictures.size()));
    EXPECT_TRUE(result.differences.empty()) << ::testing::PrintToString(result.differences);
    EXPECT_GE(result.decoded, 8);
    EXPECT_GE(result.decodedInProcess, 4); // RGB, grey, CMYK and progressive at least
}

TEST(PDFPictureSourceTest, JPEGClaimingAHugeSizeIsRefusedBeforeDecoding) {
    test::TempDir dir;
    // A small JPEG whose frame header says 65000 x 65000.
    std::string jpeg = jpegFile(16, 16, 3, false);
    const std::size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (const std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = char(0xFD);
        jpeg[at + 1] = char(0xE8);
    }
    const JPEGDecode::Header header = *JPEGDecode::readHeader(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    ASSERT_EQ(header.width, 65000);
    const std::string dict =
        "/Width 65000 /Height 65000 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
    for (const auto& [filter, data] :
         {std::pair{std::string("/DCTDecode"), jpeg},
          std::pair{std::string("[/FlateDecode /DCTDecode]"), zlib(jpeg)}}) {
        writePictures(dir / "huge.pdf", {{dict + "/Filter " + filter, data}});
        ASSERT_LT(fs::file_size(dir / "huge.pdf"), 2000u);
        const auto start = Clock::now();
        const PDFObjectGraph graph = PDFObjectGraph::load(dir / "huge.pdf", dir.path());
        PDFEngine::Report report;
        const auto entries = PDFEngine::optimizeImages(graph, dir / "huge.pdf",
                                                       PDFEngine::ImagePolicy::lossy({150, 0.75}),
                                                       dir.path(), report);
        EXPECT_TRUE(entries.empty()) << filter;
        EXPECT_EQ(report, PDFEngine::Report{}) << filter;
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0) << filter;
    }
}

TEST(PDFPictureSourceTest, CorpusPicturesDecodeAsQpdfDecodesThem) {
    const test::CorpusLock corpusLock;
    const std::vector<fs::path> files = test::corpusPDFs(test::corpusDir());
    ASSERT_GT(files.size(), 100u);
    test::TempDir root;
    constexpr int workers = 3;
    constexpr auto patience = std::chrono::seconds(120);
    std::atomic<std::size_t> next{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    Comparison total;
    std::array<std::atomic<Clock::rep>, workers> started{};
    std::array<std::atomic<std::size_t>, workers> current{};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                const fs::path work = root / std::to_string(i);
                fs::create_directories(work);
                current[w] = i;
                started[w] = Clock::now().time_since_epoch().count();
                try {
                    const Comparison one = compare(files[i], work);
                    std::lock_guard lock(mutex);
                    total.pictures += one.pictures;
                    total.decoded += one.decoded;
                    total.decodedInProcess += one.decodedInProcess;
                    total.differences.insert(total.differences.end(), one.differences.begin(),
                                             one.differences.end());
                } catch (const std::exception&) {
                    // qpdf cannot load or dump it: the engine run ends before its pictures.
                }
                started[w] = 0;
                fs::remove_all(work);
                ++finished;
            }
        });
    }
    while (finished < static_cast<int>(files.size())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int w = 0; w < workers; ++w) {
            const Clock::rep since = started[w];
            if (since != 0 && Clock::now() - Clock::time_point(Clock::duration(since)) > patience) {
                std::cerr << "picture comparison hangs on " << files[current[w]] << "\n";
                std::abort();
            }
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    std::cout << "corpus pictures: " << total.pictures << ", " << total.decoded << " decoded, "
              << total.decodedInProcess << " stored JPEGs decoded in process\n";
    EXPECT_TRUE(total.differences.empty()) << ::testing::PrintToString(total.differences);
    EXPECT_GT(total.decoded, 500);
    EXPECT_GT(total.decodedInProcess, 20);
}

} // namespace
} // namespace vellora
