/*
 * Tests R::UpdateBuilder, which turns a candidate picture file into qpdf-style JSON updates for an
 * image object in a PDFObjectGraph. Each test writes candidate bytes into a temporary directory
 * and calls replace with a Target. It then reads builder.updates, keyed "obj:<ref>", for the
 * stream dict and the file named by datafile. The graph's highest object is 57, so objects the
 * builder adds start at 58, and nextObjectID tracks the last number used. The tests cover what
 * replace keeps, rewrites or refuses, how ICC profiles are shared, and which profiles
 * colorSpaceValue turns into objects.
 */
#include "engine/OriginalImageRestorer.h"
#include "engine/OriginalImageRestorerFixtures.h"
#include "engine/PDFObjectGraph.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
namespace R = OriginalImageRestorer;
using namespace test::restorer;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Written as maxobjectid into the graph, so the first object the builder creates is 58, as the
// profile tests expect.
constexpr int highestObject = 57;

// A graph whose object 7 is the soft mask that an export wrote for a picture.
PDFObjectGraph exportedGraph() {
    // Carries /Decode, /Matte, /Length and /DecodeParms so the transparency test can check that a
    // rewritten mask drops all four.
    Json mask = {{"/Type", "/XObject"},
                 {"/Subtype", "/Image"},
                 {"/Width", 300},
                 {"/Height", 200},
                 {"/BitsPerComponent", 8},
                 {"/ColorSpace", "/DeviceGray"},
                 {"/Filter", "/FlateDecode"},
                 {"/Decode", {1, 0}},
                 {"/Matte", {0, 0, 0}},
                 {"/Length", "8 0 R"},
                 {"/DecodeParms", Json::object()}};
    // Keys follow the qpdf JSON form "obj:<ref>", with the stream dictionary under stream.dict.
    Json objects = {{"obj:7 0 R", {{"stream", {{"dict", mask}}}}},
                    {"trailer", {{"value", Json::object()}}}};
    // The header object comes before the object map and holds jsonversion and maxobjectid.
    return PDFObjectGraph(
        Json{{"qpdf",
              Json::array({Json{{"jsonversion", 2}, {"maxobjectid", highestObject}}, objects})}});
}

// Describes object 12 as a DCT-encoded image with /Length, /DecodeParms and /Interpolate, so tests
// can see which keys replace keeps (/Interpolate) and which it drops. One component gives
// /DeviceGray; any other count gives /DeviceRGB.
R::Target target(int width, int height, int components, bool softMask) {
    Json dict = {{"/Type", "/XObject"},
                 {"/Subtype", "/Image"},
                 {"/Width", width},
                 {"/Height", height},
                 {"/ColorSpace", components == 1 ? "/DeviceGray" : "/DeviceRGB"},
                 {"/BitsPerComponent", 8},
                 {"/Filter", "/DCTDecode"},
                 {"/DecodeParms", {{"/ColorTransform", 1}}},
                 {"/Length", 4321},
                 {"/Interpolate", true}};
    // Only targets with a soft mask point at object 7, which is the mask in exportedGraph.
    if (softMask)
        dict["/SMask"] = "7 0 R";
    return {"12 0 R", dict, width, height, components};
}

class RestorationUpdates : public ::testing::Test {
protected:
    // Throws rather than dereferencing an empty result, so an unreadable fixture fails the test
    // plainly.
    R::Candidate candidate(const std::string& name, const std::string& bytes) {
        writeFile(work / name, bytes);
        auto made = R::makeCandidate(work / name);
        if (!made)
            throw std::runtime_error("no candidate for " + name);
        return *made;
    }

    // Uses at(), so asking about a ref the builder never updated throws instead of adding an empty
    // entry.
    const Json& entry(const std::string& ref) { return builder.updates.at("obj:" + ref); }
    const Json& dictOf(const std::string& ref) { return entry(ref)["stream"]["dict"]; }
    // Returns the bytes of the file the update's datafile names, which is either the candidate
    // itself or data the builder wrote.
    std::string dataOf(const std::string& ref) {
        return readFile(entry(ref)["stream"]["datafile"].get<std::string>());
    }

    TempDir work;
    PDFObjectGraph graph = exportedGraph();
    // Members start in declaration order, so work and graph must stay above builder, which reads
    // work.path() and graph.maxObjectID().
    R::UpdateBuilder builder{graph, work.path(), {}, graph.maxObjectID(), {}};
};

// An upright JPEG is used as is: the dict takes the candidate's 400x300 over the target's 200x150,
// datafile points at the candidate file, and no object is created, so nextObjectID stays at 57.
TEST_F(RestorationUpdates, UprightJPEGIsReferencedInPlace) {
    const R::Candidate jpeg = candidate("a.jpg", jpegRGB(400, 300, 2, 90));
    ASSERT_TRUE(builder.replace(target(200, 150, 3, false), jpeg));
    ASSERT_EQ(builder.updates.size(), 1u);
    const Json& dict = dictOf("12 0 R");
    EXPECT_EQ(dict["/Filter"], "/DCTDecode");
    EXPECT_EQ(dict["/Width"], 400);
    EXPECT_EQ(dict["/Height"], 300);
    EXPECT_EQ(dict["/BitsPerComponent"], 8);
    EXPECT_EQ(dict["/ColorSpace"], "/DeviceRGB");
    EXPECT_EQ(dict["/Interpolate"], true);
    EXPECT_FALSE(dict.contains("/Length"));
    EXPECT_FALSE(dict.contains("/DecodeParms"));
    EXPECT_EQ(fs::path(entry("12 0 R")["stream"]["datafile"].get<std::string>()), jpeg.url);
    EXPECT_EQ(builder.nextObjectID, highestObject);
}

// A JPEG stored with orientation 6 cannot be referenced directly, so replace decodes it and writes
// Flate data. Each decoded sample may differ by at most 1.
TEST_F(RestorationUpdates, TurnedJPEGIsDecodedAndPackedUpright) {
    const std::string stored = jpegOrientation6(400, 200, 3, 95);
    ASSERT_TRUE(builder.replace(target(400, 200, 3, false), candidate("t.jpg", stored)));
    const Json& dict = dictOf("12 0 R");
    EXPECT_EQ(dict["/Filter"], "/FlateDecode");
    EXPECT_EQ(dict["/Width"], 400);
    EXPECT_EQ(dict["/Height"], 200);
    Samples packed{400, 200, 3, 1, zlibDecompress(dataOf("12 0 R"))};
    EXPECT_LE(maxDifference(packed, decode(stored)), 1);
}

// A PNG with alpha yields two updates, the picture and its existing mask 7 0 R. The mask data must
// be exactly the alpha bytes.
TEST_F(RestorationUpdates, TransparencyRewritesTheSoftMask) {
    const std::string png = pngRGBA(300, 200, 0);
    ASSERT_TRUE(builder.replace(target(300, 200, 3, true), candidate("a.png", png)));
    ASSERT_EQ(builder.updates.size(), 2u);
    const Json& picture = dictOf("12 0 R");
    EXPECT_EQ(picture["/SMask"], "7 0 R");
    EXPECT_EQ(picture["/Filter"], "/FlateDecode");
    const Json& mask = dictOf("7 0 R");
    EXPECT_EQ(mask["/Filter"], "/FlateDecode");
    EXPECT_EQ(mask["/ColorSpace"], "/DeviceGray");
    EXPECT_EQ(mask["/Width"], 300);
    EXPECT_EQ(mask["/BitsPerComponent"], 8);
    for (const char* gone : {"/Decode", "/Matte", "/Length", "/DecodeParms"})
        EXPECT_FALSE(mask.contains(gone)) << gone;
    const Samples original = decode(png);
    std::string alpha;
    // Decoded RGBA keeps alpha at every fourth byte from index 3, for example bytes 3, 7 and 11
    // for the first three pixels.
    for (std::size_t i = 3; i < original.data.size(); i += 4)
        alpha += original.data[i];
    EXPECT_EQ(zlibDecompress(dataOf("7 0 R")), alpha);
}

// One builder serves all cases, so the empty check after each case also shows that no refused
// replace left a partial entry.
TEST_F(RestorationUpdates, PicturesThatCannotStandInAddNothing) {
    struct Case {
        const char* name;
        std::string file;
        R::Target target;
    };
    const std::vector<Case> cases = {
        {"transparency without a soft mask", pngRGBA(300, 200, 0), target(300, 200, 3, false)},
        {"RGB picture for a grey one", pngRGB(300, 200, 1), target(300, 200, 1, false)},
        {"grey picture with alpha for a grey one", pngGrey(300, 200, 1, true),
         target(300, 200, 1, true)},
        {"grey JPEG for an RGB one", jpegGrey(300, 200, 1, 90), target(300, 200, 3, false)},
        {"CMYK JPEG for a grey one", jpegCMYK(300, 200, 1, 90), target(300, 200, 1, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name is the case's first four characters plus an extension matching the
        // content: .png when the bytes begin with the PNG signature, otherwise .jpg.
        const std::string name =
            std::string(c.name).substr(0, 4) + (c.file.starts_with("\x89PNG") ? ".png" : ".jpg");
        EXPECT_FALSE(builder.replace(c.target, candidate(name, c.file)));
        EXPECT_TRUE(builder.updates.empty());
    }
}

// Alpha that is fully opaque leaves the mask object alone, so only the picture is updated and it
// still refers to 7 0 R.
TEST_F(RestorationUpdates, OpaqueAlphaKeepsTheExistingSoftMask) {
    ASSERT_TRUE(builder.replace(target(300, 200, 3, true),
                                candidate("o.png", pngOpaqueAlpha(300, 200, 2))));
    ASSERT_EQ(builder.updates.size(), 1u);
    EXPECT_EQ(dictOf("12 0 R")["/SMask"], "7 0 R");
}

// Both replacements target 12 0 R, so the second overwrites the first entry. Samples' fourth field
// is bytes per sample: 1 for the 8-bit grey, 2 for the 16-bit RGB.
TEST_F(RestorationUpdates, GreyAndDeepPicturesKeepTheirSamples) {
    const std::string grey = pngGrey(120, 80, 3, false);
    ASSERT_TRUE(builder.replace(target(120, 80, 1, false), candidate("g.png", grey)));
    EXPECT_EQ(dictOf("12 0 R")["/BitsPerComponent"], 8);
    EXPECT_EQ(maxDifference(Samples{120, 80, 1, 1, zlibDecompress(dataOf("12 0 R"))}, decode(grey)),
              0);

    const std::string deep = pngRGB16(120, 80, 4);
    ASSERT_TRUE(builder.replace(target(120, 80, 3, false), candidate("d.png", deep)));
    EXPECT_EQ(dictOf("12 0 R")["/BitsPerComponent"], 16);
    EXPECT_EQ(maxDifference(Samples{120, 80, 3, 2, zlibDecompress(dataOf("12 0 R"))}, decode(deep)),
              0);
}

// Two pictures with the same profile share one new object, 58 0 R. That makes three updates (12,
// 13, 58), and nextObjectID ends at 58. The JPEG still keeps /DCTDecode.
TEST_F(RestorationUpdates, OneProfileObjectPerDistinctProfile) {
    const std::string profile = adobeRGBProfile();
    ASSERT_TRUE(builder.replace(target(240, 180, 3, false),
                                candidate("p.png", pngRGB(240, 180, 1, profile))));
    R::Target second = target(200, 100, 3, false);
    second.ref = "13 0 R";
    ASSERT_TRUE(builder.replace(second, candidate("p.jpg", jpegRGB(200, 100, 0, 90, profile))));

    const Json expected = Json::array({"/ICCBased", "58 0 R"});
    EXPECT_EQ(dictOf("12 0 R")["/ColorSpace"], expected);
    EXPECT_EQ(dictOf("13 0 R")["/ColorSpace"], expected);
    EXPECT_EQ(dictOf("13 0 R")["/Filter"], "/DCTDecode");
    EXPECT_EQ(builder.nextObjectID, 58);
    EXPECT_EQ(builder.updates.size(), 3u);
    const Json& icc = dictOf("58 0 R");
    EXPECT_EQ(icc["/N"], 3);
    EXPECT_EQ(icc["/Alternate"], "/DeviceRGB");
    EXPECT_EQ(dataOf("58 0 R"), profile);
}

// A grey profile whose tone curve is the single gamma `gamma` (u8Fixed8Number).
std::vector<std::uint8_t> greyProfileWithGamma(std::uint16_t gamma) {
    // Patches an installed ICC profile: a big-endian tag count sits at byte 128, and 12-byte tag
    // entries (signature, offset, size) start at byte 132.
    const std::string base = readFile("/usr/share/color/icc/ghostscript/sgray.icc");
    std::vector<std::uint8_t> profile(base.begin(), base.end());
    // Reads a big-endian 32-bit word. at() makes a truncated profile throw instead of reading past
    // the end.
    auto word = [&](std::size_t at) {
        return std::uint32_t{profile.at(at)} << 24 | std::uint32_t{profile.at(at + 1)} << 16 |
               std::uint32_t{profile.at(at + 2)} << 8 | profile.at(at + 3);
    };
    for (std::size_t tag = 0; tag < word(128); ++tag) {
        const std::size_t entry = 132 + 12 * tag;
        if (std::string(profile.begin() + entry, profile.begin() + entry + 4) != "kTRC")
            continue;
        const std::size_t curve = word(entry + 4);
        // A curve whose count field is 1 holds one u8Fixed8Number gamma at offset 12. Any other
        // count means the patch cannot apply.
        if (word(curve + 8) != 1)
            throw std::runtime_error("sgray.icc no longer has a single-gamma curve");
        // Writes the gamma big-endian, for example 0x01CD = 1 + 205/256 ≈ 1.80 and 0x0233 = 2 +
        // 51/256 ≈ 2.20.
        profile.at(curve + 12) = static_cast<std::uint8_t>(gamma >> 8);
        profile.at(curve + 13) = static_cast<std::uint8_t>(gamma & 0xFF);
        return profile;
    }
    throw std::runtime_error("sgray.icc has no grey tone curve");
}

// An empty profile, the installed sRGB profile with 3 components, and a grey gamma of 2.2 all
// yield no value and create no object. A grey gamma of 1.8 creates object 58 with /N 1 and
// /Alternate /DeviceGray.
TEST_F(RestorationUpdates, PlainProfilesKeepThePDFsColourSpace) {
    const std::vector<std::uint8_t> none;
    EXPECT_FALSE(builder.colorSpaceValue(none, 3));
    const std::string srgb = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
    EXPECT_FALSE(builder.colorSpaceValue(std::vector<std::uint8_t>(srgb.begin(), srgb.end()), 3));
    EXPECT_TRUE(builder.updates.empty());

    EXPECT_FALSE(builder.colorSpaceValue(greyProfileWithGamma(0x0233), 1)); // 2.2
    EXPECT_TRUE(builder.updates.empty());

    const auto value = builder.colorSpaceValue(greyProfileWithGamma(0x01CD), 1); // 1.8
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::array({"/ICCBased", "58 0 R"}));
    EXPECT_EQ(dictOf("58 0 R")["/Alternate"], "/DeviceGray");
    EXPECT_EQ(dictOf("58 0 R")["/N"], 1);
}

} // namespace
} // namespace vellora
