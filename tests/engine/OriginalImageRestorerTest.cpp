/*
 * Tests the restorer that puts a package's original media pictures back into a PDF exported from
 * that package. Shared material is built lazily in function-local statics and then only read:
 * encoded originals, one LibreOffice export of a docx and a pptx, and a hand-written pptx with a
 * matching hand-written PDF. Most tests call R::restore(exported PDF, package, output, work
 * folder). They check the restored and unmatched counts, run qpdf --check, and read the output's
 * pictures back by pixel size through PDFObjectGraph. Other tests call extractMedia,
 * makeCandidate, distance, fits and sizeScore directly, or check that bad input leaves no output
 * behind.
 */
#include "engine/OriginalImageRestorer.h"

#include "engine/OriginalImageRestorerFixtures.h"
#include "engine/PDFObjectGraph.h"
#include "model/ConversionError.h"
#include "platform/ChildProcess.h"
#include "platform/ImageSource.h"
#include "platform/UUID.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <sys/resource.h>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
namespace R = OriginalImageRestorer;
using namespace test::restorer;
using test::readFile;
using test::TempDir;
using test::writeFile;

// ---- shared material, made once per process ----

struct Originals {
    // Each original uses a different kind and a different size, so every picture can be found in
    // the output by its "WxH" key alone.
    std::string alpha = pngRGBA(300, 200, 0);
    std::string opaque = pngRGB(320, 240, 1);
    std::string upright = jpegRGB(400, 300, 2, 95);
    // Declared as 400 x 200 for display but stored 200 x 400 with EXIF orientation 6. Candidates
    // must report the displayed size for this picture to match.
    std::string turned = jpegOrientation6(400, 200, 3, 95); // stored 200 x 400
    std::string deep = pngRGB16(240, 160, 4);
};

// Encoded on first call and shared read-only by every test in the process, so each picture's bytes
// are identical wherever they are compared.
const Originals& originals() {
    static const Originals pictures;
    return pictures;
}

// The TempDir owns the folder that holds both packages and both PDFs, so the paths stay valid for
// as long as the object lives.
struct OfficeExports {
    TempDir dir;
    fs::path docx;
    fs::path pptx;
    fs::path docxPDF;
    fs::path pptxPDF;
};

// One LibreOffice run for both packages.
const OfficeExports& officeExports() {
    // Held in a static, so LibreOffice runs once per process, on the first test that asks. The
    // folder is kept until exit.
    static const std::unique_ptr<OfficeExports> exports = [] {
        auto made = std::make_unique<OfficeExports>();
        const Originals& o = originals();
        made->docx = made->dir / "report.docx";
        // All five originals go into the Word package at their display size, including the
        // sideways JPEG at 400 x 200.
        writeDocx(made->docx, {{"image1.png", o.alpha, 300, 200, {}},
                               {"image2.png", o.opaque, 320, 240, {}},
                               {"image3.jpg", o.upright, 400, 300, {}},
                               {"image4.jpg", o.turned, 400, 200, {}},
                               {"image5.png", o.deep, 240, 160, {}}});
        made->pptx = made->dir / "slides.pptx";
        // Only three pictures go into the slides. The third carries a brightness and contrast
        // change in its blip, which Office applies on export.
        writePptx(made->pptx,
                  {{"image1.png", o.opaque, 320, 240, {}},
                   {"image2.png", o.alpha, 300, 200, {}},
                   {"image3.jpg", o.upright, 400, 300,
                    "<a:lum bright=\"40000\" contrast=\"-20000\"/>"}}); // recoloured in Office
        // One conversion for both packages. The PDFs come back in the order given, so index 0
        // belongs to the docx.
        auto pdfs = exportWithLibreOffice({made->docx, made->pptx}, made->dir / "pdf");
        made->docxPDF = pdfs[0];
        made->pptxPDF = pdfs[1];
        return made;
    }();
    return *exports;
}

// ---- reading a restored PDF ----

struct Picture {
    // Keeps the stream dictionary as qpdf reports it, so tests can read /Filter, /ColorSpace,
    // /SMask and /BitsPerComponent after restoring.
    Json dict;
    std::string data; // decoded as far as qpdf's generalized level goes
};

// For example "400x300". When /Width or /Height is missing, 0 is used, giving keys such as
// "0x400".
std::string sizeKey(const Json& dict) {
    return std::to_string(dict.value("/Width", 0)) + "x" + std::to_string(dict.value("/Height", 0));
}

// Every picture stream of `pdf` by its pixel size (the original dictionary, with the dumped data).
std::multimap<std::string, Picture> picturesOf(const fs::path& pdf, const fs::path& work) {
    // The graph and the dumped streams put their scratch files in `work`, so each test passes its
    // own TempDir.
    const PDFObjectGraph graph = PDFObjectGraph::load(pdf, work);
    const auto refs = graph.imageRefs();
    // qpdf's generalized level removes general-purpose filters such as Flate but leaves DCT data
    // alone. That is why a JPEG stream can be compared with the original file byte for byte, and a
    // Flate stream with decoded samples.
    const auto dumped = PDFObjectGraph::dumpStreams(refs, pdf, work, "generalized");
    std::multimap<std::string, Picture> pictures;
    for (const std::string& ref : refs) {
        const Json* dict = graph.streamDict(ref);
        std::string data;
        // A reference that was not dumped gets empty data rather than being skipped.
        if (auto it = dumped.find(ref); it != dumped.end())
            data = readFile(it->second.data);
        // A multimap is used because a colour picture and its soft mask share the same size key.
        pictures.emplace(sizeKey(*dict), Picture{*dict, data});
    }
    return pictures;
}

// Returns an empty string when the key is absent or not a name. An /ICCBased array colour space
// therefore never equals "/DeviceGray" and is treated as colour.
std::string nameOf(const Json& dict, const char* key) {
    auto it = dict.find(key);
    return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The one colour picture of that size and filter.
const Picture& only(const std::multimap<std::string, Picture>& pictures, const std::string& key,
                    const std::string& filter) {
    // Gray pictures (soft masks) are left out. A second match records a failure but the search
    // goes on, so the last match is returned. No match throws, which EXPECT_NO_THROW relies on.
    const Picture* found = nullptr;
    for (auto [it, end] = pictures.equal_range(key); it != end; ++it)
        if (nameOf(it->second.dict, "/Filter") == filter &&
            nameOf(it->second.dict, "/ColorSpace") != "/DeviceGray") {
            EXPECT_EQ(found, nullptr) << "several " << key << " " << filter;
            found = &it->second;
        }
    if (!found)
        throw std::runtime_error("no picture " + key + " " + filter);
    return *found;
}

// The band count comes from the caller because the colour space is not parsed here.
// BitsPerComponent 8 gives 1 byte per sample and 16 gives 2; a missing entry counts as 8.
Samples samplesOf(const Picture& picture, int bands) {
    Samples s;
    s.width = picture.dict.value("/Width", 0);
    s.height = picture.dict.value("/Height", 0);
    s.bands = bands;
    s.bytesPerSample = picture.dict.value("/BitsPerComponent", 8) / 8;
    s.data = picture.data;
    return s;
}

// Splits interleaved samples into the first `keep` bands and the rest.
Samples bands(const Samples& s, int first, int count) {
    Samples out = s;
    out.bands = count;
    out.data.clear();
    // Step is the number of bytes per pixel. For 8-bit RGBA, step is 4, and first 3 with count 1
    // copies byte 3 of every pixel, which is the alpha. A trailing partial pixel is dropped by the
    // loop condition.
    const auto step = static_cast<std::size_t>(s.bands * s.bytesPerSample);
    for (std::size_t p = 0; p + step <= s.data.size(); p += step)
        out.data.append(s.data, p + static_cast<std::size_t>(first * s.bytesPerSample),
                        static_cast<std::size_t>(count * s.bytesPerSample));
    return out;
}

// A non-zero exit from qpdf --check fails the test and prints both of qpdf's outputs. The run is
// limited to 60 seconds.
void expectQpdfCheckPasses(const fs::path& pdf) {
    ChildProcess::Options check;
    check.program = "/usr/bin/qpdf";
    check.args = {"--check", pdf.string()};
    check.captureStdout = true;
    check.captureStderr = true;
    const auto result = ChildProcess::run(check, std::chrono::seconds(60));
    EXPECT_EQ(result.exitStatus, 0) << result.output.standardOutput << result.output.standardError;
}

// Sorted so that the before and after trees can be compared with std::binary_search.
std::vector<fs::path> treeOf(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// ---- restorations of real Office exports ----

TEST(OriginalImageRestorer, PackageExtensionsAreTheOfficeFormats) {
    // The set has exactly 14 entries and is case-sensitive: "PPTX" is absent, and so are the
    // legacy binary formats and plain zip.
    EXPECT_EQ(R::packageExtensions.size(), 14u);
    for (const char* extension : {"pptx", "ppsm", "potm", "docx", "dotm", "xlsx", "xltm"})
        EXPECT_EQ(R::packageExtensions.count(extension), 1u) << extension;
    for (const char* extension : {"ppt", "doc", "key", "PPTX", "zip"})
        EXPECT_EQ(R::packageExtensions.count(extension), 0u) << extension;
}

TEST(OriginalImageRestorer, RestoresTheWordExportsPicturesFromItsMedia) {
    const OfficeExports& office = officeExports();
    const Originals& o = originals();
    TempDir work;
    const fs::path output = work / "restored.pdf";

    // Only the Word export is restored here. The work folder receives the scratch files and the
    // update file.
    const R::Result result = R::restore(office.docxPDF, office.docx, output, work.path());

    // The sideways JPEG was exported in its stored orientation, so its shape fits no candidate.
    EXPECT_EQ(result.restored, 4);
    // The one unmatched picture is the sideways JPEG checked at the end of this test.
    EXPECT_EQ(result.unmatched, 1);
    ASSERT_TRUE(fs::exists(output));
    expectQpdfCheckPasses(output);

    TempDir reading;
    const auto pictures = picturesOf(output, reading.path());

    // The upright JPEG goes in byte for byte.
    const Picture& upright = only(pictures, "400x300", "/DCTDecode");
    // Byte equality is possible only because the original JPEG file is embedded as it is and the
    // DCT data is not decoded by the dump.
    EXPECT_EQ(upright.data, o.upright);
    EXPECT_EQ(upright.dict.value("/BitsPerComponent", 0), 8);

    // The opaque PNG: its exact samples.
    const Picture& opaque = only(pictures, "320x240", "/FlateDecode");
    // decode applies orientation and returns RGB for this PNG. A maximum difference of 0 means the
    // samples were packed losslessly.
    EXPECT_EQ(maxDifference(samplesOf(opaque, 3), decode(o.opaque)), 0);

    // The transparent PNG: colour samples and a rewritten soft mask holding its alpha.
    const Picture& alpha = only(pictures, "300x200", "/FlateDecode");
    const Samples original = decode(o.alpha);
    // Only the three colour bands are compared here. The alpha band is checked against the soft
    // mask below.
    EXPECT_EQ(maxDifference(samplesOf(alpha, 3), bands(original, 0, 3)), 0);
    ASSERT_TRUE(alpha.dict.contains("/SMask"));
    bool maskSeen = false;
    // The soft mask is found as the DeviceGray picture of the same 300 x 200 size.
    for (auto [it, end] = pictures.equal_range("300x200"); it != end; ++it) {
        const Json& dict = it->second.dict;
        if (nameOf(dict, "/ColorSpace") != "/DeviceGray")
            continue;
        maskSeen = true;
        EXPECT_EQ(nameOf(dict, "/Filter"), "/FlateDecode");
        EXPECT_FALSE(dict.contains("/Decode")); // the export's inverted mask is gone
        // Band 3 of the decoded RGBA original is its alpha, which must match the mask samples
        // exactly.
        EXPECT_EQ(maxDifference(samplesOf(it->second, 1), bands(original, 3, 1)), 0);
    }
    EXPECT_TRUE(maskSeen);

    // The 16-bit PNG keeps its 16 bits.
    const Picture& deep = only(pictures, "240x160", "/FlateDecode");
    // A 16-bit picture gives 2 bytes per sample in samplesOf, so this comparison needs the output
    // to keep its 16 bits.
    EXPECT_EQ(deep.dict.value("/BitsPerComponent", 0), 16);
    EXPECT_EQ(maxDifference(samplesOf(deep, 3), decode(o.deep)), 0);

    // The unmatched picture keeps its JPEG.
    EXPECT_NO_THROW(only(pictures, "200x400", "/DCTDecode"));
}

TEST(OriginalImageRestorer, LeavesAPictureRecolouredInOfficeAlone) {
    const OfficeExports& office = officeExports();
    TempDir work;
    const fs::path output = work / "restored.pdf";

    const R::Result result = R::restore(office.pptxPDF, office.pptx, output, work.path());

    // The two PNGs are restored. The recoloured JPEG stays the export's JPEG: it is present, but
    // its bytes are not the original's.
    EXPECT_EQ(result.restored, 2);
    EXPECT_EQ(result.unmatched, 1);
    expectQpdfCheckPasses(output);
    TempDir reading;
    const auto pictures = picturesOf(output, reading.path());
    EXPECT_NO_THROW(only(pictures, "400x300", "/DCTDecode"));
    EXPECT_NE(only(pictures, "400x300", "/DCTDecode").data, originals().upright);
    EXPECT_NO_THROW(only(pictures, "320x240", "/FlateDecode"));
}

// ---- a hand-written export ----

struct Handmade {
    // Quality 92 keeps these pictures different from the shared originals encoded at 95. tie and
    // tieTwice are the same layout at 1x and 2x, so both fit a 160 x 120 target. The two profiled
    // pictures carry the same non-sRGB profile.
    TempDir dir;
    fs::path package;
    fs::path pdf;
    PdfLayout layout;
    std::string turned = jpegOrientation6(400, 200, 3, 92);
    std::string upright = jpegRGB(400, 300, 2, 92);
    std::string tie = pngRGB(160, 120, 4);
    std::string tieTwice = pngRGB(320, 240, 4);
    std::string profiledPNG = pngRGB(240, 180, 1, adobeRGBProfile());
    std::string profiledJPEG = jpegRGB(200, 100, 0, 92, adobeRGBProfile());
    std::string alpha = pngRGBA(300, 200, 0);
};

const Handmade& handmade() {
    static const std::unique_ptr<Handmade> made = [] {
        auto h = std::make_unique<Handmade>();
        h->package = h->dir / "deck.pptx";
        // image8 does not decode, image9 has a picture inside but a vector extension, and
        // slide1.png sits outside the media folder.
        writeZip(h->package, {{"ppt/media/image1.jpg", h->turned},
                              {"ppt/media/image2.jpeg", h->upright},
                              {"ppt/media/image3.png", h->tie},
                              {"ppt/media/image4.png", h->tieTwice},
                              {"ppt/media/image5.png", h->profiledPNG},
                              {"ppt/media/image6.jpg", h->profiledJPEG},
                              {"ppt/media/image7.png", h->alpha},
                              {"ppt/media/image8.png", "not a picture"},
                              {"ppt/media/image9.emf", h->tie},
                              {"ppt/slides/slide1.png", h->tie}}); // outside the media folder
        // Builds a DCT RGB dictionary. `space` can be replaced, although every use here keeps
        // DeviceRGB.
        auto jpegDict = [](int w, int h, const char* space = "/DeviceRGB") {
            return "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                   " /ColorSpace " + space + " /BitsPerComponent 8 /Filter /DCTDecode";
        };
        // A 10 x 10 mid-grey RGB picture stored with Flate, which the test expects to be neither
        // restored nor counted as unmatched.
        std::string raw(10 * 10 * 3, '\x7f');
        h->pdf = h->dir / "deck.pdf";
        // Twelve pictures in all: six that should be restored, three that should stay unmatched,
        // and three that are not targets. That accounts for the 6 and 3 expected below.
        h->layout = writePdf(
            h->pdf,
            {
                {jpegDict(400, 200), reencodeJPEG(h->turned, 85), {}, {}},
                {jpegDict(200, 150), reencodeJPEG(h->upright, 85, 200, 150), {}, {}},
                {jpegDict(200, 150), reencodeJPEG(h->upright, 80, 200, 150), {}, {}},
                {jpegDict(160, 120), reencodeJPEG(h->tie, 85), {}, {}},
                {jpegDict(240, 180), reencodeJPEG(h->profiledPNG, 85), {}, {}},
                {jpegDict(200, 100), reencodeJPEG(h->profiledJPEG, 85), {}, {}},
                // unmatched: transparency with no soft mask to take it, a recoloured picture,
                // a shape that no media picture has
                {jpegDict(300, 200), reencodeJPEG(h->alpha, 85), {}, {}},
                {jpegDict(400, 300), jpegInverted(400, 300, 2, 85), {}, {}},
                {jpegDict(50, 300), jpegRGB(50, 300, 1, 85), {}, {}},
                // not targets at all
                {"/Width 10 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                 "/Filter /FlateDecode",
                 zlibCompress(raw),
                 {},
                 {}},
                {jpegDict(400, 300) + " /ImageMask true", reencodeJPEG(h->upright, 85), {}, {}},
                {"/Width 400 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                 "/Filter [/FlateDecode /DCTDecode]",
                 zlibCompress(reencodeJPEG(h->upright, 85)),
                 {},
                 {}},
            });
        return h;
    }();
    return *made;
}

TEST(OriginalImageRestorer, RestoresAHandWrittenExportPictureByPicture) {
    const Handmade& h = handmade();
    TempDir work;
    const fs::path output = work / "restored.pdf";

    const R::Result result = R::restore(h.pdf, h.package, output, work.path());

    // The six restored are the turned JPEG, both 200 x 150 copies of upright, tie, profiledPNG and
    // profiledJPEG.
    EXPECT_EQ(result.restored, 6);
    EXPECT_EQ(result.unmatched, 3);
    expectQpdfCheckPasses(output);
    TempDir reading;
    const auto pictures = picturesOf(output, reading.path());

    // Orientation 6: decoded, turned upright, packed losslessly.
    const Picture& turned = only(pictures, "400x200", "/FlateDecode");
    // The export's re-encoded JPEG is replaced by the upright decoded samples of the orientation-6
    // original. A difference of up to 1 is allowed.
    EXPECT_LE(maxDifference(samplesOf(turned, 3), decode(h.turned)), 1);

    // Two PDF pictures of one media JPEG: both point at the untouched file.
    auto [first, last] = pictures.equal_range("400x300");
    int passedThrough = 0;
    for (auto it = first; it != last; ++it)
        if (nameOf(it->second.dict, "/Filter") == "/DCTDecode" && it->second.data == h.upright)
            ++passedThrough;
    EXPECT_EQ(passedThrough, 2);

    // Exact size beats twice the size.
    EXPECT_EQ(maxDifference(samplesOf(only(pictures, "160x120", "/FlateDecode"), 3), decode(h.tie)),
              0);
    // Nothing of 320 x 240 exists afterwards, which shows that tieTwice was never chosen.
    EXPECT_EQ(pictures.count("320x240"), 0u);

    // One embedded profile, shared by the PNG and the JPEG that carry it.
    const Json& png = only(pictures, "240x180", "/FlateDecode").dict;
    const Json& jpeg = only(pictures, "200x100", "/DCTDecode").dict;
    EXPECT_EQ(only(pictures, "200x100", "/DCTDecode").data, h.profiledJPEG);
    ASSERT_TRUE(png["/ColorSpace"].is_array());
    EXPECT_EQ(png["/ColorSpace"][0], "/ICCBased");
    // The two pictures have equal colour space arrays, so both refer to the same ICC stream
    // object.
    EXPECT_EQ(png["/ColorSpace"], jpeg["/ColorSpace"]);

    // The update file: the profile is object maxObjectID + 1, which is the highest in use.
    std::vector<fs::path> updates;
    // The work folder holds exactly one file whose name starts with "restore-", and it is parsed
    // as qpdf JSON.
    for (const auto& entry : fs::directory_iterator(work.path()))
        if (entry.path().filename().string().starts_with("restore-"))
            updates.push_back(entry.path());
    ASSERT_EQ(updates.size(), 1u);
    const Json update = Json::parse(readFile(updates[0]));
    // The profile is expected as the first object number after the hand-written PDF's highest.
    const int profileID = h.layout.maxObjectID + 1;
    EXPECT_EQ(update["qpdf"][0]["maxobjectid"], profileID);
    const Json& profile = update["qpdf"][1]["obj:" + std::to_string(profileID) + " 0 R"];
    EXPECT_EQ(profile["stream"]["dict"]["/N"], 3);
    EXPECT_EQ(profile["stream"]["dict"]["/Alternate"], "/DeviceRGB");
    EXPECT_EQ(readFile(profile["stream"]["datafile"].get<std::string>()), adobeRGBProfile());
    // 6 pictures and 1 profile
    EXPECT_EQ(update["qpdf"][1].size(), 7u);
}

TEST(OriginalImageRestorer, PicturesThatAreNoTargetsAreNotCounted) {
    const Handmade& h = handmade();
    const std::string jpeg = reencodeJPEG(h.upright, 85, 200, 150);
    const std::string size = "/Width 200 /Height 150 ";
    // Each case is a single 200 x 150 picture that the handmade media could match by shape if it
    // were a target.
    const std::vector<std::pair<const char*, PdfImage>> cases = {
        {"16 bits",
         {size + "/ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /DCTDecode", jpeg, {}, {}}},
        {"CMYK",
         {size + "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode",
          jpegCMYK(200, 150, 2, 85),
          {},
          {}}},
        {"image mask",
         {size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /ImageMask true",
          jpeg,
          {},
          {}}},
        {"filter chain",
         {size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode]",
          zlibCompress(jpeg),
          {},
          {}}},
        {"no size",
         {"/Width 0 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
          "/Filter /DCTDecode",
          jpeg,
          {},
          {}}},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        TempDir work;
        writePdf(work / "export.pdf", {image});
        const R::Result result =
            R::restore(work / "export.pdf", h.package, work / "out.pdf", work.path());
        // Neither restored nor unmatched means the picture was never taken as a target. With
        // nothing restored, no output is written.
        EXPECT_EQ(result.restored, 0);
        EXPECT_EQ(result.unmatched, 0);
        EXPECT_FALSE(fs::exists(work / "out.pdf"));
    }
}

TEST(OriginalImageRestorer, EqualFinalistsGoToTheFirstInTheWalk) {
    TempDir work;
    // Three identical media JPEGs tie on every measure. The export is a quality-80 copy, so its
    // fingerprint is close to all three.
    const std::string picture = jpegRGB(400, 300, 2, 92);
    const fs::path package = work / "twins.docx";
    writeZip(package, {{"word/media/image1.jpg", picture},
                       {"word/media/image2.jpg", picture},
                       {"word/media/image3.jpg", picture}});
    writePdf(work / "export.pdf",
             {{"/Width 400 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               "/Filter /DCTDecode",
               reencodeJPEG(picture, 80),
               {},
               {}}});

    const R::Result result =
        R::restore(work / "export.pdf", package, work / "out.pdf", work.path());
    ASSERT_EQ(result.restored, 1);

    // The extracted media folder starts with "media-" and the update file with "restore-". Both
    // are found by prefix in the work folder.
    fs::path media;
    fs::path update;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("media-"))
            media = entry.path();
        if (name.starts_with("restore-"))
            update = entry.path();
    }
    fs::path first;
    // The first .jpg that recursive_directory_iterator yields is taken as the first in the walk.
    // The update must point at its canonical path.
    for (const auto& entry : fs::recursive_directory_iterator(media))
        if (entry.path().extension() == ".jpg" && first.empty())
            first = entry.path();
    const Json entries = Json::parse(readFile(update))["qpdf"][1];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(fs::path(entries.begin()->at("stream").at("datafile").get<std::string>()),
              fs::canonical(first));
}

TEST(OriginalImageRestorer, MediaFolderHoldsOnlyPictureFilesOfMediaFolders) {
    const Handmade& h = handmade();
    TempDir work;
    // Extraction keeps files by folder and extension, not by content: image8.png is returned even
    // though it does not decode. The .emf file and slides/slide1.png are left out.
    const auto files = R::extractMedia(h.package, work / "media");
    std::vector<std::string> names;
    for (const fs::path& file : files) {
        names.push_back(file.filename().string());
        EXPECT_TRUE(file.is_absolute());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"image1.jpg", "image2.jpeg", "image3.png", "image4.png",
                                        "image5.png", "image6.jpg", "image7.png", "image8.png"}));
    // The slides folder is never created, so entries outside media folders are not extracted at
    // all.
    EXPECT_FALSE(fs::exists(work / "media" / "ppt" / "slides"));
}

TEST(OriginalImageRestorer, CandidatesCarryDisplaySizeAndUprightFingerprint) {
    const Handmade& h = handmade();
    TempDir work;
    writeFile(work / "turned.jpg", h.turned);
    writeFile(work / "upright.jpg", jpegRGB(400, 200, 3, 92));
    writeFile(work / "plain.png", h.tie);
    writeFile(work / "broken.png", "\x89PNG not really");

    // A candidate reports its displayed size, 400 x 200, and its EXIF orientation 6.
    const auto turned = R::makeCandidate(work / "turned.jpg");
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 400);
    EXPECT_EQ(turned->height, 200);
    EXPECT_EQ(turned->orientation, 6);
    EXPECT_TRUE(turned->isJPEG);
    // 1024 bytes are 16 x 16 pixels of 4 bytes each, the RGBA layout that distance reads.
    EXPECT_EQ(turned->thumbnail.size(), 1024u);

    const auto upright = R::makeCandidate(work / "upright.jpg");
    ASSERT_TRUE(upright);
    // turned and this JPEG share layout kind 3 at the same displayed size. A small distance shows
    // the fingerprint is taken after the picture is turned upright.
    EXPECT_LT(R::distance(turned->thumbnail, upright->thumbnail), 3.0);

    const auto plain = R::makeCandidate(work / "plain.png");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isJPEG);
    EXPECT_EQ(plain->orientation, 1);
    // A different layout kind is far away, above 14, in contrast to the sideways JPEG's distance
    // below 3.
    EXPECT_GT(R::distance(plain->thumbnail, upright->thumbnail), 14.0);

    // A file that fails to decode and a path that does not exist both give an empty result, not an
    // exception.
    EXPECT_FALSE(R::makeCandidate(work / "broken.png"));
    EXPECT_FALSE(R::makeCandidate(work / "missing.png"));
}

// ---- matching rules ----

TEST(OriginalImageRestorer, DistanceComparesVisiblePixelsOnly) {
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<std::uint8_t> opaque(1024);
    std::vector<std::uint8_t> exported(1024);
    for (std::size_t i = 0; i < 1024; i += 4) {
        opaque[i] = 200, opaque[i + 1] = 100, opaque[i + 2] = 50, opaque[i + 3] = 255;
        exported[i] = 210, exported[i + 1] = 100, exported[i + 2] = 50, exported[i + 3] = 255;
    }
    // Each of the 256 pixels differs by 10 in red only, so the mean per colour channel is (10 + 0
    // + 0) / 3.
    EXPECT_DOUBLE_EQ(R::distance(opaque, exported), 10.0 / 3.0);
    // Buffers of different length give infinity. So do two equal buffers of only 3 bytes.
    EXPECT_EQ(R::distance(opaque, std::vector<std::uint8_t>(1020)), infinity);
    EXPECT_EQ(R::distance(std::vector<std::uint8_t>(3), std::vector<std::uint8_t>(3)), infinity);

    // Half-transparent candidate: its premultiplied colour against the exported colour scaled.
    std::vector<std::uint8_t> half = opaque;
    for (std::size_t i = 0; i < 1024; i += 4)
        half[i] = 105, half[i + 1] = 50, half[i + 2] = 25, half[i + 3] = 127;
    // Alpha 127 scales the exported 210, 100, 50 to about 104.6, 49.8, 24.9, which is within half
    // a step of 105, 50, 25.
    EXPECT_NEAR(R::distance(half, exported), 0.0, 0.5);

    // Alpha at most 5 % everywhere: nothing to compare.
    std::vector<std::uint8_t> faint(1024, 0);
    for (std::size_t i = 3; i < 1024; i += 4)
        faint[i] = 12;
    // 12 / 255 is about 4.7 %, not above 5 %, so no pixel counts as visible and the result is
    // infinity.
    EXPECT_EQ(R::distance(faint, exported), infinity);
}

TEST(OriginalImageRestorer, CandidatesFitByMinimumSizeAndShape) {
    auto candidate = [](std::int64_t w, std::int64_t h) {
        R::Candidate c;
        c.width = w;
        c.height = h;
        return c;
    };
    R::Target target;
    target.width = 400;
    target.height = 300;
    EXPECT_TRUE(R::fits(candidate(400, 300), target));
    // 1000 x 748 has a ratio of 1.3369 against 1.3333, about 0.3 % off, and is at least 400 x 300,
    // so it fits.
    EXPECT_TRUE(R::fits(candidate(1000, 748), target));  // within 1 %
    // 1000 x 742 has a ratio of 1.3477, about 1.1 % off 4:3, so it is rejected despite being large
    // enough.
    EXPECT_FALSE(R::fits(candidate(1000, 742), target)); // 1.1 % off
    EXPECT_FALSE(R::fits(candidate(399, 300), target));
    // Swapping width and height is rejected: the shape is checked without rotation.
    EXPECT_FALSE(R::fits(candidate(300, 400), target));

    // The expected scores fall into tiers. The exact size gets 3,000,000,000. Twice the size gets
    // 2,000,000,000 plus its area of 480,000. 2.5 times gets only its area of 750,000. For the two
    // largest, whose area is 1.2e9, the area part shows up as 1,000,000,000.
    EXPECT_EQ(R::sizeScore(candidate(400, 300), target), 3'000'000'000);
    EXPECT_EQ(R::sizeScore(candidate(800, 600), target), 2'000'000'000 + 480'000);
    EXPECT_EQ(R::sizeScore(candidate(1000, 750), target), 750'000);
    EXPECT_EQ(R::sizeScore(candidate(40000, 30000), target), 3'000'000'000);
    EXPECT_EQ(R::sizeScore(candidate(40001, 30000), target), 1'000'000'000);
}

// ---- bad input ----

struct BadPackage {
    // A case with no entries gets a file that starts with "PK" but is no zip archive.
    const char* name;
    std::vector<ZipEntry> entries; // empty: not a zip at all
};

TEST(OriginalImageRestorer, PackagesWithoutUsablePicturesGiveNothing) {
    const Handmade& h = handmade();
    const std::vector<BadPackage> cases = {
        {"not a zip", {}},
        {"no media", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w/>"}}},
        {"media that is no picture",
         {{"word/media/image1.png", "plain text"}, {"word/media/image2.jpg", std::string(9, 0)}}},
        {"vector media only", {{"ppt/media/image1.emf", "EMF"}, {"ppt/media/a.wav", "RIFF"}}},
    };
    for (const BadPackage& bad : cases) {
        SCOPED_TRACE(bad.name);
        TempDir work;
        const fs::path package = work / "package.pptx";
        if (bad.entries.empty())
            writeFile(package, "PK but not really a zip archive");
        else
            writeZip(package, bad.entries);
        const fs::path output = work / "out.pdf";
        // The handmade PDF is reused for every case, so only the package varies between them.
        const R::Result result = R::restore(h.pdf, package, output, work.path());
        EXPECT_EQ(result.restored, 0);
        EXPECT_EQ(result.unmatched, 0);
        EXPECT_FALSE(fs::exists(output));
        // The PDF was not read: no graph was ever loaded or dumped.
        for (const fs::path& file : treeOf(work.path()))
            EXPECT_FALSE(file.filename().string().starts_with("streams-")) << file;
    }
}

TEST(OriginalImageRestorer, EntriesThatLeaveTheMediaFolderAreNeverWrittenOrRead) {
    // `secret` is a real 320 x 240 picture outside the work folder. If any link were followed, it
    // would match the PDF's one picture.
    TempDir root;
    const std::string secret = pngRGB(320, 240, 1);
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    writeFile(outside / "secret.png", secret);
    // The directory-link target and the absolute entry name lie under the system temp folder,
    // outside `root`. Random names keep runs apart, and both are removed at the end.
    const fs::path trap = fs::temp_directory_path() / ("vellora-trap-" + UUID::random());
    const fs::path absolute = fs::temp_directory_path() / ("vellora-abs-" + UUID::random());
    fs::create_directories(trap);

    // The work folder is nested several levels below `root`, so names that climb out of it still
    // land where the before and after tree comparison can see them.
    const fs::path work = root / "a" / "b" / "work";
    fs::create_directories(work);
    const fs::path package = root / "hostile.docx";
    const std::string other = pngRGB(320, 240, 3);
    // The entries climb out with "..", use an absolute name, are symlinks to the secret by
    // absolute and relative path, or point a directory link at `trap` and then write through it.
    writeZip(package, {
                          {"../../../escape/media/up.png", other},
                          {"word/media/../../../../escape2/media/up.png", other},
                          {absolute.string() + "/media/abs.png", other},
                          {"word/media/link.png", (outside / "secret.png").string(), true},
                          {"word/media/rel.png", "../../../../../../outside/secret.png", true},
                          {"word/media/dir", trap.string(), true},
                          {"word/media/dir/evil.png", other},
                      });
    // A PDF whose one picture is the secret outside the work folder.
    const fs::path pdf = root / "export.pdf";
    writePdf(pdf, {{"/Width 320 /Height 240 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /DCTDecode",
                    reencodeJPEG(secret, 85),
                    {},
                    {}}});
    // A sorted snapshot taken before restoring. Afterwards every path outside `work` must already
    // appear in it.
    const auto before = treeOf(root.path());
    const fs::path output = work / "out.pdf";

    const R::Result result = R::restore(pdf, package, output, work);

    // One unmatched target and nothing restored: the only other media picture has a different
    // layout, and the links to the secret were not read.
    EXPECT_EQ(result.restored, 0); // the linked secret is never used
    EXPECT_EQ(result.unmatched, 1);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(fs::is_empty(trap));
    EXPECT_FALSE(fs::exists(absolute));
    for (const fs::path& file : treeOf(root.path())) {
        if (!file.string().starts_with(work.string())) {
            EXPECT_TRUE(std::binary_search(before.begin(), before.end(), file)) << file;
        }
    }
    // unzip did make the links; the walk passed them over.
    int links = 0;
    for (const fs::path& file : treeOf(work))
        links += fs::is_symlink(file) ? 1 : 0;
    EXPECT_GE(links, 2);
    fs::remove_all(trap);
    fs::remove_all(absolute);
}

TEST(OriginalImageRestorer, DamagedJPEGStreamsStayUnmatched) {
    const Handmade& h = handmade();
    TempDir work;
    // The PDF's two streams both fit the tie's 160 x 120 shape, but neither is a decodable JPEG:
    // one is 3000 repeated bytes, the other is cut to 40 bytes.
    std::string truncated = reencodeJPEG(h.tie, 85);
    truncated.resize(40);
    const fs::path pdf = work / "damaged.pdf";
    writePdf(pdf, {{"/Width 160 /Height 120 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /DCTDecode",
                    std::string(3000, '\xAB'),
                    {},
                    {}},
                   {"/Width 160 /Height 120 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /DCTDecode",
                    truncated,
                    {},
                    {}}});
    const fs::path output = work / "out.pdf";
    const R::Result result = R::restore(pdf, h.package, output, work.path());
    EXPECT_EQ(result.restored, 0);
    // Both are counted as targets but, failing to decode, stay unmatched. With nothing restored,
    // no output is written.
    EXPECT_EQ(result.unmatched, 2);
    EXPECT_FALSE(fs::exists(output));
}

TEST(OriginalImageRestorer, AnUnreadablePDFIsAnEngineError) {
    const Handmade& h = handmade();
    TempDir work;
    // A PDF header with no body makes the restorer throw ConversionError of kind pdfEngine rather
    // than return counts.
    writeFile(work / "broken.pdf", "%PDF-1.4\nnothing here");
    const fs::path output = work / "out.pdf";
    try {
        R::restore(work / "broken.pdf", h.package, output, work.path());
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngine);
    }
    EXPECT_FALSE(fs::exists(output));
}

// Caps the size of every file that this process and its children write, for one scope; a child
// that writes beyond it is ended by SIGXFSZ.
class FileSizeCap {
public:
    // Only the soft limit is lowered and rlim_max is kept, so the destructor can raise the limit
    // back without privilege.
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        const rlimit cap{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() { setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit saved_{};
};

TEST(OriginalImageRestorer, AFailedWriteLeavesNoOutput) {
    const Handmade& h = handmade();
    TempDir work;
    // A large picture that is no target makes the output far larger than any other file made.
    std::string noise(700 * 700 * 3, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
        // A fixed linear congruential step from a fixed seed, so the bytes are the same on every
        // run. Only the high byte is used.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const fs::path pdf = work / "export.pdf";
    // The first picture is a restorable target, so an output is attempted. The second is the large
    // Flate picture that is not a target.
    writePdf(pdf, {{"/Width 200 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /DCTDecode",
                    reencodeJPEG(h.upright, 85, 200, 150),
                    {},
                    {}},
                   {"/Width 700 /Height 700 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /FlateDecode",
                    zlibCompress(noise),
                    {},
                    {}}});
    const fs::path output = work / "out.pdf";
    {
        const FileSizeCap cap(512 * 1024);
        EXPECT_THROW(R::restore(pdf, h.package, output, work.path()), ConversionError);
    }
    EXPECT_FALSE(fs::exists(output));
}

// Relative names that unzip or qpdf could read as an option ("-") or an argument file ("@")
// reach them as the files they name.
TEST(OriginalImageRestorer, RelativeNamesThatLookLikeOptionsAreFiles) {
    TempDir dir;
    // The current folder is changed for this test's scope, so every relative name below resolves
    // inside `dir`.
    const test::CurrentFolder here(dir.path());
    const std::string picture = jpegRGB(400, 300, 2, 92);
    writeZip("-deck.pptx", {{"ppt/media/image1.jpeg", picture}});
    writePdf("@deck.pdf", {{"/Width 200 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                            "/Filter /DCTDecode",
                            reencodeJPEG(picture, 85, 200, 150),
                            {},
                            {}}});
    fs::create_directory("-work");

    // The 200 x 150 target is matched by the 400 x 300 media JPEG of the same shape.
    const R::Result result = R::restore("@deck.pdf", "-deck.pptx", "-out.pdf", "-work");
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(result.unmatched, 0);
    expectQpdfCheckPasses(dir / "-out.pdf");
}

} // namespace
} // namespace vellora
