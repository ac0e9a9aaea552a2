/*
 * Tests the PDF image codec: decoding image XObject streams (raw, indexed, JPEG, Flate-wrapped
 * JPEG and JPEG 2000) into pixel images, the small helpers under it (filter lists, integer
 * reading, component counts, inflate, lookup tables), the encoders and resampler, and its refusal
 * of damaged or oversized input. Dictionaries are built as JSON in qpdf's form, sample bytes are
 * written to temporary files, and decode reads them back together with an object graph and a map
 * from palette stream references to files. A parameterised suite then checks that decodeResampled,
 * which decodes a stored JPEG and resamples it in one pass, gives exactly what decode followed by
 * resample gives, on good and on damaged files.
 */
#include "engine/PDFImageCodec.h"

#include "platform/ImageDestination.h"
#include "support/TestJPEG.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <jpeglib.h>
#include <mutex>
#include <random>
#include <thread>
#include <vips/vips.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace PDFImageCodec;
using Bytes = std::vector<std::uint8_t>;

// Wraps the given objects in a qpdf JSON version 2 document whose second array entry holds them,
// keyed as "obj:N 0 R", so tests can resolve references such as "7 0 R".
PDFObjectGraph graphOf(Json objects) {
    return PDFObjectGraph(Json{{"qpdf", Json::array({Json{{"jsonversion", 2}, {"maxobjectid", 20}},
                                                     std::move(objects)})}});
}

// Built once as a function-local static and shared by every test and by the default arguments
// below, so the graph must not be changed through the returned reference.
const PDFObjectGraph& emptyGraph() {
    static const PDFObjectGraph graph = graphOf(Json::object());
    return graph;
}

// Reads one two-digit hex byte every three characters, so tokens must be separated by exactly one
// character. For "01 02" (length 5) it reads at 0 and 3 and yields {1, 2}. A lone trailing
// character is skipped, and std::stoi throws on non-hex text.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(std::uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// A picture with smooth colour and a little noise.
PixelImage photo(std::int64_t width, std::int64_t height, std::int64_t components,
                 unsigned seed = 3, unsigned noise = 6) {
    // Each sample is x*150/width + y*40/height + 20 per component plus noise in [0, noise),
    // wrapped at 256. noise must be at least 1; with noise 1 the modulo is always 0 and the
    // picture is a pure gradient.
    PixelImage image{width, height, components, 8, {}};
    std::mt19937 random(seed);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (std::int64_t c = 0; c < components; ++c)
                image.data.push_back(std::uint8_t(
                    (x * 150 / width + y * 40 / height + c * 20 + int(random() % noise)) % 256));
    return image;
}

// Returns 1e9 for different sizes or empty input so that any EXPECT_LT on the result fails instead
// of passing on a zero sum.
double meanDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// Hands out fresh file names d0, d1 and so on in one temporary directory. Paths it returns are
// only usable while the Files object, and so its TempDir, is alive.
class Files {
public:
    fs::path write(const Bytes& data) {
        const fs::path file = dir_ / ("d" + std::to_string(count_++));
        test::writeFile(file, std::string(data.begin(), data.end()));
        return file;
    }

private:
    test::TempDir dir_;
    int count_ = 0;
};

// The temporary directory lives only for this call, which is long enough because decode reads the
// file before returning.
std::optional<Decoded> decodeBytes(const Json& dict, const Bytes& data,
                                   const PDFObjectGraph& graph = emptyGraph(),
                                   const Palettes& palettes = {}) {
    Files files;
    return decode(dict, files.write(data), graph, palettes);
}

// JPEG 2000 of 8-bit samples (interpretation by band count), as a JP2 file or a raw codestream.
Bytes jpeg2000(const Bytes& samples, int width, int height, int bands, bool codestream = false) {
    // The image library must be set up before any vips call. The samples are copied into the vips
    // image, so the caller's buffer need not outlive it.
    ensureImageLibrary();
    VipsImage* in = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height,
                                                    bands, VIPS_FORMAT_UCHAR);
    // One or two bands are saved as grey (the second as alpha), three or more as sRGB.
    in->Type = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    std::size_t length = 0;
    // EXPECT rather than ASSERT because ASSERT can only be used in functions returning void.
    // Lossless saving lets tests compare decoded samples byte for byte.
    EXPECT_EQ(vips_jp2ksave_buffer(in, &buffer, &length, "lossless", TRUE, nullptr), 0);
    g_object_unref(in);
    Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    // Everything up to and including the four letters of the box type is erased, leaving the bytes
    // that follow it.
    if (codestream) { // the payload of the "jp2c" box
        const std::string_view marker = "jp2c";
        const auto at = std::search(out.begin(), out.end(), marker.begin(), marker.end());
        out.erase(out.begin(), at + 4);
    }
    return out;
}

// Eight bits per component unless stated; width, height and colour space are written as given so
// tests can then break or remove single entries.
Json imageDict(std::int64_t w, std::int64_t h, Json colorSpace, std::int64_t bpc = 8) {
    return Json{{"/Type", "/XObject"},
                {"/Subtype", "/Image"},
                {"/Width", w},
                {"/Height", h},
                {"/ColorSpace", std::move(colorSpace)},
                {"/BitsPerComponent", bpc}};
}

// ---- decode: raw and indexed samples

TEST(PDFImageCodecTest, RefusesMasksAndEmptySizes) {
    // Twelve bytes fit a 2 x 2 RGB picture exactly, so each refusal below comes from the
    // dictionary: /ImageMask true or 1, zero width, missing height, or a file that cannot be
    // opened. /ImageMask false is accepted.
    const Bytes data(12, 0);
    for (const Json& mask : {Json(true), Json(1)}) {
        Json dict = imageDict(2, 2, "/DeviceRGB");
        dict["/ImageMask"] = mask;
        EXPECT_FALSE(decodeBytes(dict, data));
    }
    Json notMask = imageDict(2, 2, "/DeviceRGB");
    notMask["/ImageMask"] = false;
    EXPECT_TRUE(decodeBytes(notMask, data));
    EXPECT_FALSE(decodeBytes(imageDict(0, 2, "/DeviceRGB"), data));
    Json noHeight = imageDict(2, 2, "/DeviceRGB");
    noHeight.erase("/Height");
    EXPECT_FALSE(decodeBytes(noHeight, data));
    EXPECT_FALSE(decode(imageDict(2, 2, "/DeviceRGB"), "/nonexistent/file", emptyGraph(), {}));
}

TEST(PDFImageCodecTest, RawSamplesKeepTheHighByteAndAreCutToSize) {
    // With 16 bits per component each sample is two bytes and only the high one is kept: 12 34
    // gives 12, 56 78 gives 56, up to 33 44 giving 33.
    const auto wide =
        decodeBytes(imageDict(2, 1, "/DeviceRGB", 16), hex("12 34 56 78 9A BC DE F0 11 22 33 44"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->image, (PixelImage{2, 1, 3, 8, hex("12 56 9A DE 11 33")}));
    // An empty colorSpace means the dictionary's own colour space still describes the decoded
    // samples.
    EXPECT_FALSE(wide->colorSpace);

    // Four bytes for a 2 x 1 grey picture are cut to two, while three bytes for 2 x 2 are too few
    // and refused.
    const auto longer = decodeBytes(imageDict(2, 1, "/DeviceGray"), hex("01 02 03 04"));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->image.data, hex("01 02"));
    EXPECT_FALSE(decodeBytes(imageDict(2, 2, "/DeviceGray"), hex("01 02 03")));

    const auto cmyk = decodeBytes(imageDict(1, 1, "/DeviceCMYK"), hex("01 02 03 04"));
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->image.components, 4);
    // Four bits per component and a /Lab colour space are both refused, even with enough data.
    EXPECT_FALSE(decodeBytes(imageDict(1, 1, "/DeviceRGB", 4), hex("01 02 03 04")));
    EXPECT_FALSE(decodeBytes(imageDict(1, 1, Json::array({"/Lab", Json::object()})), Bytes(3)));
    // Sizes whose product leaves 64 bits, or far exceeds memory, are refused without reading.
    EXPECT_FALSE(decodeBytes(imageDict(std::int64_t(1) << 40, std::int64_t(1) << 40, "/DeviceRGB"),
                             Bytes(16)));
    // 200000 x 200000 x 3 is 1.2e11 bytes, which fits in 64 bits but is refused before reading the
    // 16 bytes of data.
    EXPECT_FALSE(decodeBytes(imageDict(200000, 200000, "/DeviceRGB"), Bytes(16)));
}

// Builds [/Indexed base hival lookup] in the order PDF writes it.
Json indexed(Json base, Json hival, Json lookup) {
    return Json::array({"/Indexed", std::move(base), std::move(hival), std::move(lookup)});
}

TEST(PDFImageCodecTest, ExpandsIndexedPictures) {
    // hival 1 gives two RGB entries, ff0000 and 00ff00. Index 05 is above hival and is expected to
    // take the last entry, so the third pixel is 00ff00 as well.
    const auto picture =
        decodeBytes(imageDict(3, 1, indexed("/DeviceRGB", 1, "b:ff000000FF00")), hex("00 01 05"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->image, (PixelImage{3, 1, 3, 8, hex("ff 00 00 00 ff 00 00 ff 00")}));
    // After expansion the samples are in the base space, so the base replaces the indexed colour
    // space.
    EXPECT_EQ(picture->colorSpace, Json("/DeviceRGB"));

    // A lookup stream from the palettes, a base colour space kept exactly as written.
    Files files;
    // Object 7 is an indexed space over an ICC profile with one component (object 8) whose lookup
    // is the stream object 9.
    const PDFObjectGraph graph = graphOf(
        {{"obj:7 0 R", {{"value", indexed(Json::array({"/ICCBased", "8 0 R"}), 2, "9 0 R")}}},
         {"obj:8 0 R", {{"stream", {{"dict", {{"/N", 1}}}}}}},
         {"obj:9 0 R", {{"stream", {{"dict", Json::object()}}}}}});
    // The lookup reference is found both from the array itself and by first following the
    // reference to object 7.
    EXPECT_EQ(paletteStreamRef(&graph.objects()["obj:7 0 R"]["value"], graph), "9 0 R");
    const Json reference = "7 0 R";
    EXPECT_EQ(paletteStreamRef(&reference, graph), "9 0 R");
    // Palettes maps a stream reference to the file with its bytes: with hival 2 the entries are
    // 0A, 0B and 0C, and FF is extra.
    const Palettes palettes{{"9 0 R", files.write(hex("0A 0B 0C FF"))}};
    const auto grey =
        decode(imageDict(2, 2, "7 0 R"), files.write(hex("02 01 00 02 09")), graph, palettes);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->image.data, hex("0C 0B 0A 0C"));
    EXPECT_EQ(grey->colorSpace, Json::array({"/ICCBased", "8 0 R"}));
    // Without the palettes map the lookup stream cannot be read and the picture is refused.
    EXPECT_FALSE(decode(imageDict(2, 2, "7 0 R"), files.write(hex("02 01 00 02")), graph, {}));

    // 514 hex characters make 257 entries, yet hival 256 is refused.
    const Json tooHigh = imageDict(1, 1, indexed("/DeviceGray", 256, "b:" + std::string(514, 'a')));
    EXPECT_FALSE(decodeBytes(tooHigh, hex("00")));
    // Refused in turn: four bits per index, a /Decode array, a lookup of one RGB entry for hival
    // 1, and two bytes for four pixels.
    EXPECT_FALSE(decodeBytes(imageDict(2, 1, indexed("/DeviceGray", 1, "b:0001"), 4), hex("01")));
    Json withDecode = imageDict(1, 1, indexed("/DeviceGray", 1, "b:0001"));
    withDecode["/Decode"] = Json::array({1, 0});
    EXPECT_FALSE(decodeBytes(withDecode, hex("00")));
    EXPECT_FALSE(decodeBytes(imageDict(1, 1, indexed("/DeviceRGB", 1, "b:ff0000")), hex("00")));
    EXPECT_FALSE(decodeBytes(imageDict(4, 1, indexed("/DeviceGray", 1, "b:0001")), hex("00 01")));
}

TEST(PDFImageCodecTest, ReadsLookupTablesFromStrings) {
    // Lookups are strings tagged "b:" for hex text and "u:" for UTF-8 text, where each accepted
    // code point becomes one byte.
    const struct {
        Json lookup;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"b:00fFa0", hex("00 FF A0")},
        {"b:0", std::nullopt},
        {"b:zz", std::nullopt},
        {"u:A\t\xc3\xbf", Bytes{'A', 9, 255}},
        {"u:\xc2\xad", std::nullopt}, // soft hyphen
        {"u:\xc4\x80", std::nullopt}, // above 255
        {"u:\x7f", std::nullopt},     // control character
        {"u:\xc2\xa0", std::nullopt}, // 160 is not accepted
        {"u:\xc2\xa1", Bytes{161}},
        {"/Name", std::nullopt},
        {"3 0 R", std::nullopt}, // no dumped stream for it
        {42, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(palette(&c.lookup, emptyGraph(), {}), c.bytes) << c.lookup.dump();
    EXPECT_EQ(palette(nullptr, emptyGraph(), {}), std::nullopt);
}

// ---- decode: JPEG and JPEG 2000

TEST(PDFImageCodecTest, DecodesJPEGsAndChecksTheirSize) {
    // Seed 3 with noise 1 gives a noise-free gradient, so at quality 1.0 the decoded samples stay
    // within a mean of 2 of the original.
    const PixelImage original = photo(48, 32, 3, 3, 1);
    const Bytes file = *jpeg(original, 1.0);
    const auto decoded = decodeBytes(
        [] {
            Json d = imageDict(48, 32, "/DeviceRGB");
            d["/Filter"] = "/DCTDecode";
            return d;
        }(),
        file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.components, 3);
    EXPECT_LT(meanDifference(decoded->image.data, original.data), 2);

    // A one-row height mismatch is refused even when the filter is written as a one-element array,
    // and so is 16 bits per component for a JPEG.
    Json wrongSize = imageDict(48, 31, "/DeviceRGB");
    wrongSize["/Filter"] = Json::array({"/DCTDecode"});
    EXPECT_FALSE(decodeBytes(wrongSize, file));
    Json sixteen = imageDict(48, 32, "/DeviceRGB", 16);
    sixteen["/Filter"] = "/DCTDecode";
    EXPECT_FALSE(decodeBytes(sixteen, file));

    // A grey JPEG does not match the three components of /DeviceRGB but does match a /CalGray
    // space.
    const Bytes grey = *jpeg(photo(48, 32, 1), 0.8);
    Json greyAsRGB = imageDict(48, 32, "/DeviceRGB");
    greyAsRGB["/Filter"] = "/DCTDecode";
    EXPECT_FALSE(decodeBytes(greyAsRGB, grey));
    Json greyDict = imageDict(48, 32, Json::array({"/CalGray", Json::object()}));
    greyDict["/Filter"] = "/DCTDecode";
    EXPECT_TRUE(decodeBytes(greyDict, grey));

    // A four-component JPEG is refused even when the dictionary declares /DeviceCMYK.
    Json cmyk = imageDict(48, 32, "/DeviceCMYK");
    cmyk["/Filter"] = "/DCTDecode";
    EXPECT_FALSE(decodeBytes(cmyk, *jpeg(photo(48, 32, 4), 0.8)));
}

TEST(PDFImageCodecTest, InflatesJPEGsWrappedInFlateWithoutPredictor) {
    const Bytes file = *jpeg(photo(20, 10, 3), 0.8);
    const Bytes wrapped = *flate(file);
    Json dict = imageDict(20, 10, "/DeviceRGB");
    // Flate then DCT is inflated when the Flate entry has empty parameters; the DCT entry's null
    // parameters are ignored.
    dict["/Filter"] = Json::array({"/FlateDecode", "/DCTDecode"});
    dict["/DecodeParms"] = Json::array({Json::object(), nullptr});
    EXPECT_TRUE(decodeBytes(dict, wrapped));
    // A PNG predictor on the Flate step makes the chain unusable and it is refused.
    dict["/DecodeParms"] = Json{{"/Predictor", 12}};
    EXPECT_FALSE(decodeBytes(dict, wrapped));
    dict.erase("/DecodeParms");
    EXPECT_FALSE(decodeBytes(dict, file)); // not zlib data: the chain stays and is refused
    // Only the order Flate then DCT is expected to work; DCT first, or Flate on its own, is
    // refused.
    dict["/Filter"] = Json::array({"/DCTDecode", "/FlateDecode"});
    EXPECT_FALSE(decodeBytes(dict, wrapped));
    dict["/Filter"] = "/FlateDecode";
    EXPECT_FALSE(decodeBytes(dict, wrapped));
}

TEST(PDFImageCodecTest, DecodesJPEG2000) {
    const PixelImage rgb = photo(24, 16, 3);
    const Bytes jp2 = jpeg2000(rgb.data, 24, 16, 3);
    // No /ColorSpace and no /BitsPerComponent: for JPX both are expected to come from the file.
    Json dict = {{"/Width", 24}, {"/Height", 16}, {"/Filter", "/JPXDecode"}};

    const auto replaced = decodeBytes(dict, jp2);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->image, (PixelImage{24, 16, 3, 8, rgb.data}));
    // The colour space taken from the file comes back as a replacement because the dictionary had
    // none.
    EXPECT_EQ(replaced->colorSpace, Json("/DeviceRGB"));

    // A bare codestream, without the JP2 boxes, decodes to the same samples.
    const auto raw = decodeBytes(dict, jpeg2000(rgb.data, 24, 16, 3, true));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->image.data, rgb.data);

    // /SMaskInData 0 is allowed with a declared space, and then no replacement colour space is
    // returned.
    dict["/SMaskInData"] = 0;
    dict["/ColorSpace"] = "/DeviceRGB";
    const auto declared = decodeBytes(dict, jp2);
    ASSERT_TRUE(declared);
    EXPECT_FALSE(declared->colorSpace);
    dict["/ColorSpace"] = "/DeviceGray"; // the declared count must match the picture
    EXPECT_FALSE(decodeBytes(dict, jp2));
    dict.erase("/ColorSpace");
    // A nonzero /SMaskInData, any /Decode array or a width differing from the file's are refused.
    dict["/SMaskInData"] = 1;
    EXPECT_FALSE(decodeBytes(dict, jp2));
    dict.erase("/SMaskInData");
    dict["/Decode"] = Json::array({0, 1, 0, 1, 0, 1});
    EXPECT_FALSE(decodeBytes(dict, jp2));
    dict.erase("/Decode");
    dict["/Width"] = 23;
    EXPECT_FALSE(decodeBytes(dict, jp2));
    dict["/Width"] = 24;

    const PixelImage grey = photo(24, 16, 1);
    const auto gray = decodeBytes(dict, jpeg2000(grey.data, 24, 16, 1));
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->image.data, grey.data);
    EXPECT_EQ(gray->colorSpace, Json("/DeviceGray"));

    // Adds a fourth band whose value alternates between 100 and 255, so the alpha is not all
    // opaque.
    Bytes rgba;
    for (std::size_t i = 0; i < rgb.data.size(); i += 3) {
        rgba.insert(rgba.end(), rgb.data.begin() + long(i), rgb.data.begin() + long(i) + 3);
        rgba.push_back(i % 2 ? 255 : 100);
    }
    // A picture with a varying alpha band is refused rather than decoded without it.
    EXPECT_FALSE(decodeBytes(dict, jpeg2000(rgba, 24, 16, 4)));
}

// ---- the small operations

TEST(PDFImageCodecTest, Filters) {
    // Null gives no filters, one name gives itself, and an array keeps only its string entries in
    // order.
    EXPECT_EQ(filters(nullptr), std::vector<std::string>{});
    const Json name = "/DCTDecode";
    EXPECT_EQ(filters(&name), std::vector<std::string>{"/DCTDecode"});
    const Json chain = Json::array({"/FlateDecode", 3, nullptr, "/DCTDecode"});
    EXPECT_EQ(filters(&chain), (std::vector<std::string>{"/FlateDecode", "/DCTDecode"}));
    // A reference string is returned as written, not resolved; any other non-string gives an empty
    // list.
    const Json reference = "12 0 R";
    EXPECT_EQ(filters(&reference), std::vector<std::string>{"12 0 R"});
    const Json number = 5;
    EXPECT_EQ(filters(&number), std::vector<std::string>{});
}

TEST(PDFImageCodecTest, IntValue) {
    const struct {
        Json value;
        std::optional<std::int64_t> expected;
    } cases[] = {{7, 7},
                 {-3, -3},
                 {2.9, 2},
                 {-2.9, -2},
                 {true, 1},
                 {false, 0},
                 {"7", std::nullopt},
                 {nullptr, std::nullopt},
                 {1e30, std::nullopt},
                 {18446744073709551615u, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(intValue(&c.value), c.expected) << c.value.dump();
    EXPECT_EQ(intValue(nullptr), std::nullopt);
}

TEST(PDFImageCodecTest, Components) {
    // Objects 4 and 5 are ICC streams with /N 4 and /N 3.0, object 6 is a direct name, and object
    // 7 refers on to object 6.
    const PDFObjectGraph graph = graphOf({{"obj:4 0 R", {{"stream", {{"dict", {{"/N", 4}}}}}}},
                                          {"obj:5 0 R", {{"stream", {{"dict", {{"/N", 3.0}}}}}}},
                                          {"obj:6 0 R", {{"value", "/DeviceGray"}}},
                                          {"obj:7 0 R", {{"value", "6 0 R"}}}});
    const struct {
        Json value;
        bool allowCMYK;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"/DeviceRGB", false, 3},
        {"/CalRGB", false, 3},
        {"/DeviceGray", false, 1},
        {"/DeviceCMYK", true, 4},
        {"/DeviceCMYK", false, std::nullopt},
        {"/Pattern", true, std::nullopt},
        {Json::array({"/ICCBased", "4 0 R"}), true, 4},
        {Json::array({"/ICCBased", "4 0 R"}), false, std::nullopt},
        {Json::array({"/ICCBased", "5 0 R"}), false, 3},
        {Json::array({"/ICCBased"}), true, std::nullopt},
        {Json::array({"/ICCBased", "9 0 R"}), true, std::nullopt},
        {Json::array({"/CalRGB", Json::object()}), false, 3},
        {Json::array({"/CalGray", Json::object()}), false, 1},
        {Json::array({"/Lab", Json::object()}), true, std::nullopt},
        {Json::array({"/Indexed", "/DeviceRGB", 1, "b:00"}), true, std::nullopt},
        {Json::array(), true, std::nullopt},
        {Json::object(), true, std::nullopt},
        {"6 0 R", false, 1},
        {"7 0 R", false, std::nullopt}, // only one level is followed
    };
    for (const auto& c : cases)
        EXPECT_EQ(components(&c.value, graph, c.allowCMYK), c.expected) << c.value.dump();
    EXPECT_EQ(components(nullptr, graph, true), std::nullopt);
}

TEST(PDFImageCodecTest, InflateAndPlainFlate) {
    const Bytes text(5000, 'q');
    // A round trip over 5000 equal bytes must return them unchanged.
    EXPECT_EQ(inflate(*flate(text)), text);
    EXPECT_FALSE(inflate(hex("78 9C 4B 4C 4A 06"))); // six bytes
    // A header byte changed from 78 to 79 is refused, and data that stops after the final block is
    // accepted without its checksum.
    EXPECT_FALSE(inflate(hex("79 9C 4B 4C 4A 06 00 02 4D 01 27")));
    EXPECT_EQ(inflate(hex("78 9C 4B 4C 4A 06 00")), (Bytes{'a', 'b', 'c'})); // no trailer needed
    EXPECT_FALSE(inflate(hex("78 9C FF FF FF FF FF FF")));
    // The second argument caps the output: 5000 bytes with a limit of 4999 are refused, not cut.
    EXPECT_FALSE(inflate(*flate(text), 4999)); // bounded output

    const struct {
        Json parms;
        bool plain;
    } cases[] = {{nullptr, true},
                 {Json::object(), true},
                 {Json{{"/Predictor", 1}}, true},
                 {Json{{"/Predictor", 12}}, false},
                 {Json{{"/Predictor", "/Up"}}, true},
                 {Json::array({Json{{"/Predictor", 2}}, nullptr}), false},
                 {Json::array({Json::object(), nullptr}), true},
                 {Json::array(), true},
                 {"5 0 R", true}};
    for (const auto& c : cases)
        EXPECT_EQ(plainFlate(&c.parms), c.plain) << c.parms.dump();
    EXPECT_TRUE(plainFlate(nullptr));
}

// Builds a decoded image by hand so pixels can be tested without a file or codec.
DecodedImage decodedOf(std::int64_t w, std::int64_t h, ColorModel model, int colours, bool alpha,
                       int bits, Bytes samples) {
    DecodedImage image;
    image.width = w;
    image.height = h;
    image.model = model;
    image.colorComponents = colours;
    image.hasAlpha = alpha;
    image.bitsPerComponent = bits;
    image.samples = std::move(samples);
    return image;
}

TEST(PDFImageCodecTest, Pixels) {
    // A grey picture whose only alpha sample is 80 is not opaque and is refused.
    const auto greyAlpha = decodedOf(1, 1, ColorModel::gray, 1, true, 8, hex("10 80"));
    EXPECT_FALSE(pixels(greyAlpha, 1, false));

    const auto opaque =
        decodedOf(2, 1, ColorModel::rgb, 3, true, 8, hex("01 02 03 FF 04 05 06 FF"));
    // An alpha band of FF only is dropped, leaving three samples a pixel and no alpha.
    const auto plain = pixels(opaque, 3, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->color, (PixelImage{2, 1, 3, 8, hex("01 02 03 04 05 06")}));
    EXPECT_FALSE(plain->alpha);
    // The decoded colour count must match the count asked for, so asking for 1 from an RGB picture
    // is refused.
    EXPECT_FALSE(pixels(opaque, 1, false));

    // Pixel one is 1234 5678 9ABC with alpha 8000, pixel two FFFF 0080 007F with alpha FFFF.
    const auto wide = decodedOf(1, 2, ColorModel::rgb, 3, true, 16,
                                hex("12 34 56 78 9A BC 80 00 FF FF 00 80 00 7F FF FF"));
    // Keeping 16 bits keeps both bytes of every sample and moves the two-byte alpha samples to
    // their own buffer.
    const auto kept = pixels(wide, 3, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->color, (PixelImage{1, 2, 3, 16, hex("12 34 56 78 9A BC FF FF 00 80 00 7F")}));
    EXPECT_EQ(kept->alpha, hex("80 00 FF FF"));
    // Reducing keeps each high byte: 12 56 9A, FF 00 00, and alpha 80 FF.
    const auto reduced = pixels(wide, 3, false);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->color, (PixelImage{1, 2, 3, 8, hex("12 56 9A FF 00 00")}));
    EXPECT_EQ(reduced->alpha, hex("80 FF"));

    // CMYK, a model with no colour components and samples too short for 2 x 2 are each refused.
    const auto cmyk = decodedOf(1, 1, ColorModel::cmyk, 4, false, 8, hex("01 02 03 04"));
    EXPECT_FALSE(pixels(cmyk, 4, false));
    const auto none = decodedOf(1, 1, ColorModel::other, 0, false, 8, hex("01"));
    EXPECT_FALSE(pixels(none, 1, false));
    const auto shortData = decodedOf(2, 2, ColorModel::gray, 1, false, 8, hex("01 02 03"));
    EXPECT_FALSE(pixels(shortData, 1, false));
}

// ---- encoding

TEST(PDFImageCodecTest, FlateWritesAZlibStream) {
    const Bytes abc{'a', 'b', 'c'};
    // The stream must start with the zlib header bytes and end with the four-byte checksum of the
    // data, and inflate must reverse it.
    const auto stream = flate(abc);
    ASSERT_TRUE(stream);
    ASSERT_GE(stream->size(), 6u);
    EXPECT_EQ((Bytes{(*stream)[0], (*stream)[1]}), hex("78 9C"));
    EXPECT_EQ(Bytes(stream->end() - 4, stream->end()), hex("02 4D 01 27"));
    EXPECT_EQ(inflate(*stream), abc);
    // Empty input still gives a complete stream; its checksum bytes are those of no data.
    const auto empty = flate({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(Bytes(empty->end() - 4, empty->end()), hex("00 00 00 01"));
}

TEST(PDFImageCodecTest, QualityTable) {
    // Settings below 0 or above 1 are clamped to the ends, and the 1e-12 tolerance means each
    // expected value is exact.
    const std::pair<double, double> cases[] = {
        {0.75, 0.48}, {0.6, 0.39}, {0.7, 0.45}, {0.1, 0.06},  {0.95, 0.84375}, {1, 1},
        {0, 0},       {-0.3, 0},   {1.7, 1},    {0.25, 0.15}, {0.92, 0.75},    {0.5, 0.35}};
    for (const auto& [setting, expected] : cases)
        EXPECT_NEAR(imageIOQuality(setting), expected, 1e-12) << setting;
}

// The first top pixels cycle through levels 0 to 3 and the rest through 4 to levels-1, so levels
// must exceed 4. With 0.85, 8500 pixels use four levels and 1500 use the other 96.
PixelImage greyWithLevels(int levels, double topShare) {
    // 100 x 100; the four most frequent levels cover topShare of the pixels.
    PixelImage image{100, 100, 1, 8, Bytes(10000)};
    const int top = int(topShare * 10000);
    for (int i = 0; i < 10000; ++i)
        image.data[std::size_t(i)] = std::uint8_t(i < top ? i % 4 : 4 + (i - top) % (levels - 4));
    return image;
}

TEST(PDFImageCodecTest, LooksLikeGraphic) {
    // Sixteen-bit pictures count as graphic whatever their content.
    EXPECT_TRUE(looksLikeGraphic(PixelImage{2, 2, 3, 16, Bytes(24)}));
    // Red takes p % 300 and green p % 300 / 256, giving 300 distinct colours, which is too many
    // for a graphic.
    PixelImage colours{100, 100, 3, 8, Bytes(30000)};
    for (std::size_t p = 0; p < 10000; ++p) {
        colours.data[p * 3] = std::uint8_t(p % 300);
        colours.data[p * 3 + 1] = std::uint8_t(p % 300 / 256);
    }
    EXPECT_FALSE(looksLikeGraphic(colours));
    // With red and green both p % 256 only 256 colours remain, and that counts as graphic.
    for (std::size_t p = 0; p < 10000; ++p)
        colours.data[p * 3 + 1] = colours.data[p * 3] = std::uint8_t(p % 256);
    EXPECT_TRUE(looksLikeGraphic(colours));
    // 100 grey levels pass when four of them cover 85% of pixels but not at 75%, while 60 levels
    // spread evenly pass on their own.
    EXPECT_TRUE(looksLikeGraphic(greyWithLevels(100, 0.85)));
    EXPECT_FALSE(looksLikeGraphic(greyWithLevels(100, 0.75)));
    EXPECT_TRUE(looksLikeGraphic(greyWithLevels(64, 0.0)));

    // 1000 x 1000 is sampled at every 50th pixel: 300 colours placed off that grid go unseen.
    PixelImage sampled{1000, 1000, 3, 8, Bytes(3000000)};
    // Every pixel off the grid of multiples of 50 gets a varied colour; those on it stay black, so
    // the sampled pixels show one colour only.
    for (std::size_t p = 0; p < 1000000; ++p) {
        if (p % 50 != 0)
            sampled.data[p * 3] = std::uint8_t(p % 251),
                             sampled.data[p * 3 + 1] = std::uint8_t(p % 7);
    }
    EXPECT_TRUE(looksLikeGraphic(sampled));
    // Now the sampled pixels themselves vary in red and blue, and the picture is no longer
    // graphic.
    for (std::size_t p = 0; p < 1000000; p += 50)
        sampled.data[p * 3] = std::uint8_t(p / 50 % 251),
                         sampled.data[p * 3 + 2] = std::uint8_t(p / 50 % 3);
    EXPECT_FALSE(looksLikeGraphic(sampled));
}

TEST(PDFImageCodecTest, Resample) {
    // Refused inputs: 16 bits, two components, a zero target size and data short of width x height
    // x components.
    EXPECT_FALSE(resample(PixelImage{2, 2, 1, 16, Bytes(8)}, 1, 1));
    EXPECT_FALSE(resample(PixelImage{2, 2, 2, 8, Bytes(8)}, 1, 1));
    EXPECT_FALSE(resample(PixelImage{2, 2, 1, 8, Bytes(4)}, 0, 1));
    EXPECT_FALSE(resample(PixelImage{2, 2, 1, 8, Bytes(3)}, 1, 1));
    for (const std::int64_t n : {1, 3, 4}) {
        // Every pixel holds 40, 90, 130 and so on by component, so any correct filter must give
        // back those values within 1.
        PixelImage flat{64, 48, n, 8, Bytes(std::size_t(64 * 48 * n))};
        for (std::size_t i = 0; i < flat.data.size(); ++i)
            flat.data[i] = std::uint8_t(40 + 50 * (i % std::size_t(n)));
        // Downscaling, an extreme aspect change, 1 x 1 and doubling are all tried for one, three
        // and four components.
        for (const auto& [w, h] : {std::pair{32, 24}, {100, 7}, {1, 1}, {128, 96}}) {
            const auto scaled = resample(flat, w, h);
            ASSERT_TRUE(scaled) << n << " " << w;
            EXPECT_EQ(scaled->width, w);
            EXPECT_EQ(scaled->height, h);
            EXPECT_EQ(scaled->components, n);
            EXPECT_EQ(scaled->bitsPerComponent, 8);
            ASSERT_EQ(scaled->data.size(), std::size_t(w * h * n));
            for (std::size_t i = 0; i < scaled->data.size(); ++i)
                ASSERT_NEAR(scaled->data[i], 40 + 50 * (i % std::size_t(n)), 1);
        }
    }
    const PixelImage picture = photo(200, 100, 3);
    // Halving and then doubling a noisy picture must come back within a mean of 4 per sample.
    const auto half = resample(picture, 100, 50);
    ASSERT_TRUE(half);
    const auto back = resample(*half, 200, 100);
    EXPECT_LT(meanDifference(back->data, picture.data), 4);
}

TEST(PDFImageCodecTest, SizesBeyondMemoryAreRefusedBeforeAllocating) {
    // 2^40 squared overflows 64 bits, and 70000 x 70000 x 3 is about 14.7e9 bytes.
    const std::int64_t beyond64Bits = std::int64_t(1) << 40;
    const PixelImage small = photo(4, 4, 3);
    // Claims 2^40 x 2^40 pixels with only 48 bytes of data.
    const PixelImage lying{beyond64Bits, beyond64Bits, 3, 8, Bytes(48)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(resample(small, beyond64Bits, beyond64Bits));
    EXPECT_FALSE(resample(small, 70000, 70000)); // about 14.7 GB of samples
    EXPECT_FALSE(resample(lying, 2, 2));
    EXPECT_FALSE(jpeg(lying, 0.75));
    EXPECT_FALSE(jpeg(PixelImage{beyond64Bits, beyond64Bits, 4, 8, Bytes(64)}, 0.75));
    EXPECT_TRUE(looksLikeGraphic(lying)); // malformed: kept lossless, never read past its data
    // Ten seconds bounds the whole test, so a refusal that first walked over the claimed size
    // would fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Decodes with libjpeg straight to CMYK without any inversion, exposing the samples as stored. It
// uses the standard error manager, so the input must be a valid JPEG.
Bytes decodeCMYKAsStored(const Bytes& jpeg, int& width) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    // Each row is output_width x 4 bytes, and every call reads one scanline into its place in the
    // buffer.
    Bytes out(std::size_t(info.output_width * info.output_height * 4));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + std::size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

TEST(PDFImageCodecTest, JPEG) {
    // Sixteen bits, two components and data shorter than width x height x components are refused.
    EXPECT_FALSE(jpeg(PixelImage{2, 2, 3, 16, Bytes(24)}, 0.8));
    EXPECT_FALSE(jpeg(PixelImage{2, 2, 2, 8, Bytes(8)}, 0.8));
    EXPECT_FALSE(jpeg(PixelImage{2, 2, 3, 8, Bytes(8)}, 0.8));

    const PixelImage picture = photo(64, 64, 3);
    const auto low = jpeg(picture, 0.25);
    const auto high = jpeg(picture, 1.0);
    ASSERT_TRUE(low && high);
    // A lower quality setting must give a smaller file, and every file must open with the JPEG
    // start marker.
    EXPECT_LT(low->size(), high->size());
    EXPECT_EQ((Bytes{(*low)[0], (*low)[1]}), hex("FF D8"));

    // The encoder stores CMYK inverted under the Adobe segment, and the picture goes in inverted,
    // so the stream holds the samples as they are: PDF readers take DCT CMYK literally.
    const PixelImage cmyk = photo(32, 16, 4);
    const auto encoded = jpeg(cmyk, 1.0);
    ASSERT_TRUE(encoded);
    const std::string_view adobe = "Adobe";
    EXPECT_NE(std::search(encoded->begin(), encoded->end(), adobe.begin(), adobe.end()),
              encoded->end());
    int width = 0;
    const Bytes stored = decodeCMYKAsStored(*encoded, width);
    EXPECT_EQ(width, 32);
    EXPECT_LT(meanDifference(stored, cmyk.data), 3);
    // Encoding directly through ImageDestination, with no inversion beforehand, stores the samples
    // inverted, which shows that jpeg inverts them before encoding.
    const auto direct = ImageDestination::encodeJPEG(cmyk.data, 32, 16, 4, 100);
    ASSERT_TRUE(direct);
    Bytes inverted = cmyk.data;
    for (auto& b : inverted)
        b = std::uint8_t(255 - b);
    EXPECT_LT(meanDifference(decodeCMYKAsStored(*direct, width), inverted), 3);
}

// ---- damaged input

TEST(PDFImageCodecTest, SurvivesDamagedData) {
    const auto start = std::chrono::steady_clock::now();
    // The same 40 x 30 RGB picture is stored four ways: as JPEG, as Flate-wrapped JPEG, as JP2 and
    // as a bare codestream.
    Json jpegDict = imageDict(40, 30, "/DeviceRGB");
    jpegDict["/Filter"] = "/DCTDecode";
    Json flateDict = jpegDict;
    flateDict["/Filter"] = Json::array({"/FlateDecode", "/DCTDecode"});
    Json jpxDict = {{"/Width", 40}, {"/Height", 30}, {"/Filter", "/JPXDecode"}};
    const Bytes jpegFile = *jpeg(photo(40, 30, 3), 0.7);
    const std::pair<Json, Bytes> fixtures[] = {
        {jpegDict, jpegFile},
        {flateDict, *flate(jpegFile)},
        {jpxDict, jpeg2000(photo(40, 30, 3).data, 40, 30, 3)},
        {jpxDict, jpeg2000(photo(40, 30, 3).data, 40, 30, 3, true)}};
    Files files;
    std::mt19937 random(424242);
    for (const auto& [dict, good] : fixtures) {
        // Every unharmed fixture must decode before its damaged copies are tried.
        EXPECT_TRUE(decode(dict, files.write(good), emptyGraph(), {})) << dict.dump();
        for (int round = 0; round < 60; ++round) {
            Bytes bad = good;
            // Even rounds cut the file to a random length below its size; odd rounds overwrite 1
            // to 6 random bytes, more as the round number grows.
            if (round % 2 == 0) {
                bad.resize(std::size_t(random() % good.size()));
            } else {
                for (int flips = 0; flips < 1 + round / 10; ++flips)
                    bad[random() % bad.size()] = std::uint8_t(random());
            }
            const auto result = decode(dict, files.write(bad), emptyGraph(), {});
            // Damage may be accepted, but then the picture must have its full 40 x 30 x 3 samples.
            if (result) {
                EXPECT_EQ(result->image.data.size(), 40u * 30u * 3u);
            }
        }
        // A cut JPEG is refused rather than returned half grey.
        if (dict == jpegDict) {
            // The first half of the JPEG file, with its end marker gone, must be refused.
            const Bytes half(good.begin(), good.begin() + long(good.size() / 2));
            EXPECT_FALSE(decode(dict, files.write(half), emptyGraph(), {}));
        }
    }
    // Sixty seconds bounds all 240 damaged decodings.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(PDFImageCodecTest, RefusesDecompressionBombs) {
    // A JPEG header claiming 60000 x 60000 pixels over a few hundred bytes of data.
    Bytes liar = *jpeg(photo(8, 8, 3), 0.5);
    // In a baseline frame header, after the FF C0 marker come two length bytes and one precision
    // byte, then height and width as two big-endian bytes each, set here to EA60, which is 60000.
    for (std::size_t i = 0; i + 8 < liar.size(); ++i) {
        if (liar[i] == 0xFF && liar[i + 1] == 0xC0) {
            liar[i + 5] = 0xEA, liar[i + 6] = 0x60, liar[i + 7] = 0xEA, liar[i + 8] = 0x60;
            break;
        }
    }
    // The dictionary agrees with the header, so only a limit on pixels against data can refuse it.
    Json dict = imageDict(60000, 60000, "/DeviceRGB");
    dict["/Filter"] = "/DCTDecode";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decodeBytes(dict, liar));
    dict["/Filter"] = Json::array({"/FlateDecode", "/DCTDecode"});
    // 64 MiB of zeros compress to a tiny stream, and inflating it into a JPEG chain must still be
    // refused.
    EXPECT_FALSE(decodeBytes(dict, *flate(Bytes(64 << 20, 0))));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

} // namespace
} // namespace vellora

namespace vellora {
namespace {

// One stored-JPEG case: the real picture size and component count, the dictionary's claims, how
// much of the file is kept, and whether one-pass decoding is expected to apply.
struct StoredJPEGCase {
    std::string name;
    int width, height, components;
    bool progressive;
    std::string colorSpace;
    double scale;
    int dictWidth; // the /Width the dictionary states
    std::size_t keepBytes; // 0 keeps the whole file
    bool onePass; // whether the one-pass decoding applies
};

// Each case of StoredJPEGCase runs as a separate named test.
class DecodeResampledTest : public testing::TestWithParam<StoredJPEGCase> {};

// Decoding and resampling in one pass over the rows gives the samples that decoding the whole
// picture and then resampling it gives; where it does not apply it answers none.
TEST_P(DecodeResampledTest, EqualsDecodingThenResampling) {
    const StoredJPEGCase c = GetParam();
    // Seed 5 fixes the noise so every run encodes the same file at quality 85.
    const Bytes samples = test::noisySamples(c.width, c.height, c.components, 5);
    const std::string file =
        test::encodeJPEG(samples, c.width, c.height, c.components, 85, c.progressive);
    StreamData stream;
    stream.dict = {{"/Width", c.dictWidth}, {"/Height", c.height}, {"/BitsPerComponent", 8},
                   {"/ColorSpace", c.colorSpace}, {"/Filter", "/DCTDecode"}};
    // A nonzero keepBytes keeps only the first keepBytes bytes of the file; 0 keeps all of it.
    stream.bytes.assign(file.begin(), file.end() - std::ptrdiff_t(c.keepBytes ? file.size() - c.keepBytes : 0));
    // Marks the bytes as a stored JPEG file, the input decodeResampled is tested on here.
    stream.storedJPEG = true;
    // Scales a length and rounds to nearest, never below 1: 450 x 0.37 is 166.5, which gives 167.
    const auto newLength = [&c](std::int64_t length) {
        return std::max<std::int64_t>(1, std::llround(double(length) * c.scale));
    };
    const auto direct = decodeResampled(stream, emptyGraph(), newLength);
    // The one-pass result must exist exactly when the case expects it; when it does not apply no
    // result is given.
    ASSERT_EQ(direct.has_value(), c.onePass);
    if (!direct)
        return;
    // The reference is the whole decoding resampled with the same length function, and the two
    // must be equal byte for byte.
    const auto whole = decode(stream, emptyGraph(), {});
    ASSERT_TRUE(whole);
    const auto expected = resample(whole->image, newLength(whole->image.width),
                                   newLength(whole->image.height));
    ASSERT_TRUE(expected);
    EXPECT_TRUE(direct->image == *expected);
    // The declared colour space already matches the samples, so none replaces it.
    EXPECT_FALSE(direct->colorSpace);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeResampledTest,
    testing::Values(
        StoredJPEGCase{"rgb", 600, 450, 3, false, "/DeviceRGB", 0.37, 600, 0, true},
        StoredJPEGCase{"grey", 333, 517, 1, false, "/DeviceGray", 0.5, 333, 0, true},
        StoredJPEGCase{"cmyk", 200, 150, 4, false, "/DeviceCMYK", 0.75, 200, 0, true},
        StoredJPEGCase{"progressive", 640, 480, 3, true, "/DeviceRGB", 0.2, 640, 0, true},
        StoredJPEGCase{"widthDisagrees", 100, 80, 3, false, "/DeviceRGB", 0.5, 80, 0, false},
        StoredJPEGCase{"beyondEightTimes", 900, 900, 3, false, "/DeviceRGB", 0.1, 900, 0, false},
        StoredJPEGCase{"truncated", 300, 300, 3, false, "/DeviceRGB", 0.5, 300, 2000, false},
        StoredJPEGCase{"componentsDisagree", 120, 90, 3, false, "/DeviceGray", 0.5, 120, 0,
                       false}),
    [](const testing::TestParamInfo<StoredJPEGCase>& info) { return info.param.name; });

} // namespace
} // namespace vellora

namespace vellora {
namespace {

// Damaged JPEGs: the one-pass decoding never crashes, and whatever it makes of the damage is what
// decoding the whole picture and resampling it makes of it.
TEST(DecodeResampled, DamagedJPEGsGiveWhatTheWholeDecodingGives) {
    // Random samples, seed 11, make every 8 x 8 block busy, so damage anywhere changes the output.
    Bytes samples(std::size_t(160) * 120 * 3);
    std::mt19937 random(11);
    for (auto& s : samples)
        s = std::uint8_t(random() % 256);
    const std::string file = test::encodeJPEG(samples, 160, 120, 3, 80, false);
    // Each side shrinks to a third: 160 x 120 becomes 53 x 40.
    const auto newLength = [](std::int64_t length) { return length / 3; };
    int agreed = 0;
    for (int variant = 0; variant < 80; ++variant) {
        StreamData stream;
        stream.dict = {{"/Width", 160}, {"/Height", 120}, {"/BitsPerComponent", 8},
                       {"/ColorSpace", "/DeviceRGB"}, {"/Filter", "/DCTDecode"}};
        stream.bytes.assign(file.begin(), file.end());
        stream.storedJPEG = true;
        // Even variants keep (variant + 1)/82 of the file, from 1/82 at variant 0 up to 79/82; odd
        // variants XOR four random bytes with values 1 to 255, so each one does change.
        if (variant % 2 == 0) {
            stream.bytes.resize(stream.bytes.size() * std::size_t(variant + 1) / 82);
        } else {
            for (int flip = 0; flip < 4; ++flip)
                stream.bytes[random() % stream.bytes.size()] ^= std::uint8_t(1 + random() % 255);
        }
        const auto direct = decodeResampled(stream, emptyGraph(), newLength);
        // Damage the one-pass decoding declines is skipped; only its answers are held to the whole
        // decoding.
        if (!direct)
            continue;
        const auto whole = decode(stream, emptyGraph(), {});
        // Whenever the one-pass decoding answers, the whole decoding must answer too and resample
        // to the same bytes.
        ASSERT_TRUE(whole) << "variant " << variant;
        const auto expected =
            resample(whole->image, newLength(whole->image.width), newLength(whole->image.height));
        ASSERT_TRUE(expected) << "variant " << variant;
        EXPECT_TRUE(direct->image == *expected) << "variant " << variant;
        ++agreed;
    }
    EXPECT_GT(agreed, 10); // damage that libjpeg reads past still takes the one-pass road
}

} // namespace
} // namespace vellora
