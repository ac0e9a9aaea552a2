/*
 * Builds inputs for image tests: synthetic pictures made with libvips in many encodings, Office
 * packages written as stored ZIP archives, a one-page PDF of chosen image objects, and helpers to
 * decode, compare and compress. Pictures start from patternFloat, a smooth colour ramp with a
 * checker texture, and are saved as PNG or JPEG bytes. writeDocx and writePptx place those bytes
 * in documents that exportWithLibreOffice converts to PDF, while writePdf lays image streams out
 * directly and returns the object numbers it gave them. libvips is started on first use by
 * ensureVips.
 */
#include "engine/OriginalImageRestorerFixtures.h"

#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vips/vips8>
#include <zlib.h>

namespace vellora::test::restorer {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

void ensureVips() {
    // A function-local static runs VIPS_INIT once; if it throws, the static stays uninitialised
    // and the next call tries again.
    static const bool ready = [] {
        if (VIPS_INIT("engine_tests"))
            throw std::runtime_error("libvips cannot start");
        return true;
    }();
    (void)ready;
}

// Colour layouts: each channel is c + cx * x + cy * y over the unit square.
struct Layout {
    double r[3], g[3], b[3];
};
// Five layouts; kind picks one modulo five.
constexpr Layout layouts[] = {
    {{40, 200, 0}, {30, 0, 200}, {200, -150, 0}},
    {{230, 0, -200}, {60, 150, 0}, {40, 0, 180}},
    {{20, 100, 100}, {220, -100, -100}, {120, 0, 0}},
    {{128, 0, 0}, {20, 0, 210}, {230, -200, 0}},
    {{240, -220, 0}, {230, -100, -100}, {30, 100, 100}},
};

VImage channel(const VImage& x, const VImage& y, const double (&k)[3]) {
    // Computes c + cx * x + cy * y per pixel, with k holding c, cx and cy in that order.
    return x * k[1] + y * k[2] + k[0];
}

// Floating-point RGB in 0..255 with a fine checker texture.
VImage patternFloat(int width, int height, int kind) {
    ensureVips();
    const Layout& l = layouts[static_cast<std::size_t>(kind) % std::size(layouts)];
    VImage xy = VImage::xyz(width, height);
    // x and y run from 0 to just under 1 across the image.
    VImage x = xy[0] * (1.0 / width);
    VImage y = xy[1] * (1.0 / height);
    // Adds a checker of 6 by 6 pixel cells alternating between -6 and +6 on every channel.
    VImage texture = (((xy[0] / 6).floor() + (xy[1] / 6).floor()) % 2) * 12.0 - 6.0;
    VImage rgb = channel(x, y, l.r).bandjoin(channel(x, y, l.g)).bandjoin(channel(x, y, l.b));
    return (rgb + texture).cast(VIPS_FORMAT_FLOAT);
}

VImage pattern8(int width, int height, int kind) {
    // Casts to 8 bits and tags the image sRGB so savers treat the three bands as colour.
    return patternFloat(width, height, kind)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string blobBytes(VipsBlob* blob) {
    // Copies the blob's bytes, then drops the reference held on it, so callers hand over a blob
    // they own and get plain bytes back.
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    std::string bytes(static_cast<const char*>(data), length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

VImage withProfile(VImage image, const std::string& icc) {
    // An empty profile leaves the image untouched; otherwise the profile is set on a copy, so the
    // caller's image keeps its metadata.
    if (icc.empty())
        return image;
    VImage copy = image.copy();
    vips_image_set_blob_copy(copy.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    return copy;
}

std::string png(const VImage& image, int bitdepth = 8) {
    return blobBytes(image.pngsave_buffer(VImage::option()->set("bitdepth", bitdepth)));
}

std::string jpeg(const VImage& image, int quality) {
    return blobBytes(image.jpegsave_buffer(VImage::option()->set("Q", quality)));
}

VImage discAlpha(int width, int height) {
    VImage xy = VImage::xyz(width, height);
    VImage dx = xy[0] - width / 2.0;
    VImage dy = xy[1] - height / 2.0;
    // Alpha is 255 inside a centred disc whose radius is 0.45 of the shorter side, 0 outside; a
    // 100 by 60 image gives radius 27.
    double radius = std::min(width, height) * 0.45;
    return (dx * dx + dy * dy < radius * radius).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
}

VImage load(const std::string& picture) {
    ensureVips();
    // autorot applies any EXIF orientation, so decoded pixels are upright.
    return VImage::new_from_buffer(picture.data(), picture.size(), "").autorot();
}

std::uint32_t crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// ZIP stores integers little-endian, low byte first.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string contentTypes(const std::string& mainPart, const std::string& mainType,
                         const std::string& extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Default Extension=\"png\" ContentType=\"image/png\"/>"
           "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
           "<Override PartName=\"" +
           mainPart + "\" ContentType=\"" + mainType + "\"/>" + extra + "</Types>";
}

std::string relationships(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
    return "<Relationship Id=\"" + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"/>";
}

std::string blip(const std::string& id, const PlacedPicture& picture) {
    if (picture.blipExtras.empty())
        return "<a:blip r:embed=\"" + id + "\"/>";
    return "<a:blip r:embed=\"" + id + "\">" + picture.blipExtras + "</a:blip>";
}

std::string emu(int pixels) {
    // 9525 EMUs per pixel, computed in long long so large sizes do not overflow int.
    return std::to_string(static_cast<long long>(pixels) * 9525);
}

} // namespace

std::string pngRGB(int width, int height, int kind, const std::string& icc) {
    return png(withProfile(pattern8(width, height, kind), icc));
}

std::string pngRGBA(int width, int height, int kind) {
    return png(pattern8(width, height, kind).bandjoin(discAlpha(width, height)));
}

std::string pngOpaqueAlpha(int width, int height, int kind) {
    // Adds a fully opaque alpha band: four channels that carry no transparency.
    return png(pattern8(width, height, kind).bandjoin_const({255}));
}

std::string pngRGB16(int width, int height, int kind) {
    VImage xy = VImage::xyz(width, height);
    VImage fine = (xy[0] % 7) * 13.0; // detail below one 8-bit level
    // Scaling the pattern by 256 moves it into the 16-bit range, and the fine ramp adds at most 6
    // * 13 = 78, less than one 8-bit step, so the low byte holds detail an 8-bit copy loses.
    VImage deep = (patternFloat(width, height, kind) * 256.0 + fine)
                      .cast(VIPS_FORMAT_USHORT)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    return png(deep, 16);
}

std::string pngGrey(int width, int height, int kind, bool withAlpha) {
    // Converted to a single grey band before the optional disc alpha is added.
    VImage grey = pattern8(width, height, kind).colourspace(VIPS_INTERPRETATION_B_W);
    if (withAlpha)
        grey = grey.bandjoin(discAlpha(width, height));
    return png(grey);
}

std::string jpegCMYK(int width, int height, int kind, int quality) {
    return jpeg(pattern8(width, height, kind).colourspace(VIPS_INTERPRETATION_CMYK), quality);
}

std::string jpegRGB(int width, int height, int kind, int quality, const std::string& icc) {
    return jpeg(withProfile(pattern8(width, height, kind), icc), quality);
}

std::string jpegGrey(int width, int height, int kind, int quality) {
    return jpeg(pattern8(width, height, kind).colourspace(VIPS_INTERPRETATION_B_W), quality);
}

std::string jpegInverted(int width, int height, int kind, int quality) {
    return jpeg(pattern8(width, height, kind).invert(), quality);
}

std::string jpegOrientation6(int width, int height, int kind, int quality) {
    // Stored turned by 270 degrees and tagged orientation 6, so applying the tag, as load does
    // through autorot, gives back the unturned pattern.
    VImage stored = pattern8(width, height, kind).rot(VIPS_ANGLE_D270).copy();
    stored.set(VIPS_META_ORIENTATION, 6);
    return jpeg(stored, quality);
}

std::string reencodeJPEG(const std::string& picture, int quality, int width, int height) {
    VImage image = load(picture);
    // 16-bit input is brought to 8 bits by dividing by 256.
    if (image.format() == VIPS_FORMAT_USHORT)
        image = (image / 256.0).cast(VIPS_FORMAT_UCHAR);
    // Alpha is composited onto white, since JPEG has no alpha.
    if (image.has_alpha())
        image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    image = image.cast(VIPS_FORMAT_UCHAR);
    // Resizes only when both target sides are positive and at least one differs; horizontal and
    // vertical scales are set separately, so the aspect ratio may change.
    if (width > 0 && height > 0 && (width != image.width() || height != image.height()))
        image = image.resize(
            static_cast<double>(width) / image.width(),
            VImage::option()->set("vscale", static_cast<double>(height) / image.height()));
    VImage plain = image.copy();
    // Profile, EXIF and orientation are removed; load has already applied the orientation, so
    // keeping the tag would turn the picture a second time for any reader that honours it.
    plain.remove(VIPS_META_ICC_NAME);
    plain.remove(VIPS_META_EXIF_NAME);
    plain.remove(VIPS_META_ORIENTATION);
    return jpeg(plain, quality);
}

Samples decode(const std::string& picture) {
    VImage image = load(picture);
    Samples samples;
    samples.width = image.width();
    samples.height = image.height();
    samples.bands = image.bands();
    // Any format other than 16-bit unsigned is counted as one byte per sample.
    samples.bytesPerSample = image.format() == VIPS_FORMAT_USHORT ? 2 : 1;
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    // write_to_memory returns a buffer allocated for g_free; the unique_ptr frees it on every
    // path.
    std::unique_ptr<void, decltype(&g_free)> owner(memory, g_free);
    const auto* bytes = static_cast<const unsigned char*>(memory);
    if (samples.bytesPerSample == 1) {
        samples.data.assign(reinterpret_cast<const char*>(bytes), size);
    } else {
        // 16-bit samples are rewritten high byte first, whatever the host's byte order.
        samples.data.resize(size);
        const auto* words = static_cast<const std::uint16_t*>(memory);
        for (std::size_t i = 0; i < size / 2; ++i) {
            samples.data[2 * i] = static_cast<char>(words[i] >> 8);
            samples.data[2 * i + 1] = static_cast<char>(words[i] & 0xFF);
        }
    }
    return samples;
}

int maxDifference(const Samples& a, const Samples& b) {
    // Returns -1 when the two differ in size, band count, depth or data length; otherwise it
    // returns the largest per-sample difference, reading two-byte samples as big-endian.
    if (a.width != b.width || a.height != b.height || a.bands != b.bands ||
        a.bytesPerSample != b.bytesPerSample || a.data.size() != b.data.size())
        return -1;
    int worst = 0;
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data.data());
    std::size_t step = static_cast<std::size_t>(a.bytesPerSample);
    for (std::size_t i = 0; i < a.data.size(); i += step) {
        int va = step == 2 ? (pa[i] << 8 | pa[i + 1]) : pa[i];
        int vb = step == 2 ? (pb[i] << 8 | pb[i + 1]) : pb[i];
        worst = std::max(worst, std::abs(va - vb));
    }
    return worst;
}

std::string adobeRGBProfile() {
    return readFile("/usr/share/color/icc/ghostscript/a98.icc");
}

void writeZip(const fs::path& file, const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const ZipEntry& entry : entries) {
        // Each local header's offset is recorded for the central directory; offsets and sizes are
        // 32-bit, so the archive must stay under 4 GiB.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        std::uint32_t checksum = crc(entry.data);
        auto size = static_cast<std::uint32_t>(entry.data.size());
        // Local file header: version 1.0 needed, no flags and method 0 (stored, no compression),
        // so both sizes equal the data length; time and date are fixed values, so the same entries
        // always give the same bytes.
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, checksum);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<unsigned>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += entry.data;

        // Unix mode bits for a symlink or a regular file; they go in the high 16 bits of the
        // external attributes, and for a symlink the entry's data is the link target.
        std::uint32_t mode = entry.symlink ? 0120777 : 0100644;
        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20u); // made on Unix: the mode below counts
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, checksum);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<unsigned>(entry.name.size()));
        put16(central, 0);
        // After the name length come the extra and comment lengths, disk number and internal
        // attributes, all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, mode << 16);
        put32(central, offset);
        central += entry.name;
    }
    // The central directory follows all local entries; its offset goes in the end record.
    auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    // End of central directory: disk numbers zero, entry counts in 16 bits (so at most 65,535
    // entries), then directory size and offset, and no comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    writeFile(file, out);
}

void writeDocx(const fs::path& file, const std::vector<PlacedPicture>& pictures) {
    std::string rels;
    std::string body;
    // rIdN and the drawing ids both count from 1, one per picture, in input order.
    int id = 1;
    for (const PlacedPicture& picture : pictures) {
        std::string rid = "rId" + std::to_string(id);
        std::string n = std::to_string(id);
        std::string cx = emu(picture.width);
        std::string cy = emu(picture.height);
        // Targets are relative to word/, matching the word/media/ entries added below.
        rels += relationship(rid, "image", "media/" + picture.mediaName);
        body += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"" + cx + "\" cy=\"" + cy +
                "\"/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
                "\"/><a:graphic><a:graphicData "
                "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
                "<pic:nvPicPr><pic:cNvPr id=\"" +
                n + "\" name=\"" + picture.mediaName +
                "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>" + blip(rid, picture) +
                "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
                "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
                cx + "\" cy=\"" + cy +
                "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
                "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
        ++id;
    }
    // The content-type defaults cover only rels, xml, png and jpg, so a picture gets a content
    // type only when its mediaName ends in .png or .jpg.
    std::vector<ZipEntry> entries{
        {"[Content_Types].xml",
         contentTypes("/word/document.xml",
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document."
                      "main+xml",
                      "")},
        {"_rels/.rels", relationships(relationship("rId1", "officeDocument", "word/document.xml"))},
        {"word/_rels/document.xml.rels", relationships(rels)},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
             body + "</w:body></w:document>"},
    };
    for (const PlacedPicture& picture : pictures)
        entries.push_back({"word/media/" + picture.mediaName, picture.data});
    writeZip(file, entries);
}

void writePptx(const fs::path& file, const std::vector<PlacedPicture>& pictures) {
    std::string rels;
    std::string shapes;
    int id = 1;
    // Pictures are stacked down the slide; y is the running top edge in EMUs.
    long long y = 0;
    for (const PlacedPicture& picture : pictures) {
        std::string rid = "rId" + std::to_string(id);
        // Shape ids start at 2 because the slide's group shape uses id 1.
        std::string n = std::to_string(id + 1);
        rels += relationship(rid, "image", "../media/" + picture.mediaName);
        shapes += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + n + "\" name=\"Picture " + n +
                  "\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill>" + blip(rid, picture) +
                  "<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm>"
                  "<a:off x=\"0\" y=\"" +
                  std::to_string(y) + "\"/><a:ext cx=\"" + emu(picture.width) + "\" cy=\"" +
                  emu(picture.height) +
                  "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
                  "</p:pic>";
        y += static_cast<long long>(picture.height) * 9525;
        ++id;
    }
    const std::string ns =
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
    // Slide height is the stacked height but never less than 6858000 EMUs; the width is fixed at
    // 9144000.
    const std::string slideSize = std::to_string(std::max<long long>(y, 6858000));
    std::vector<ZipEntry> entries{
        {"[Content_Types].xml",
         contentTypes("/ppt/presentation.xml",
                      "application/vnd.openxmlformats-officedocument.presentationml.presentation."
                      "main+xml",
                      "<Override PartName=\"/ppt/slides/slide1.xml\" "
                      "ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>")},
        {"_rels/.rels",
         relationships(relationship("rId1", "officeDocument", "ppt/presentation.xml"))},
        {"ppt/_rels/presentation.xml.rels",
         relationships(relationship("rId1", "slide", "slides/slide1.xml"))},
        {"ppt/presentation.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:presentation " + ns +
             "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst><p:sldSz "
             "cx=\"9144000\" cy=\"" +
             slideSize + "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>"},
        {"ppt/slides/_rels/slide1.xml.rels", relationships(rels)},
        {"ppt/slides/slide1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:sld " + ns +
             "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/>"
             "<p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
             shapes + "</p:spTree></p:cSld></p:sld>"},
    };
    for (const PlacedPicture& picture : pictures)
        entries.push_back({"ppt/media/" + picture.mediaName, picture.data});
    writeZip(file, entries);
}

std::vector<fs::path> exportWithLibreOffice(const std::vector<fs::path>& packages,
                                            const fs::path& outDir) {
    fs::create_directories(outDir);
    ChildProcess::Options options;
    options.program = "/usr/bin/soffice";
    // A profile folder inside outDir keeps this run off the user's own LibreOffice settings.
    options.args = {"-env:UserInstallation=file://" + (outDir / "lo-profile").string(),
                    "--headless",
                    "--convert-to",
                    "pdf",
                    "--outdir",
                    outDir.string()};
    for (const fs::path& package : packages)
        options.args.push_back(package.string());
    // One process converts all packages within three minutes; only a timeout is checked here, and
    // missing outputs are caught below.
    ChildProcess::Result result = ChildProcess::run(options, std::chrono::minutes(3));
    if (result.timedOut)
        throw std::runtime_error("LibreOffice did not finish in time");
    std::vector<fs::path> pdfs;
    for (const fs::path& package : packages) {
        // Each output is named after its package's stem, so a.docx becomes a.pdf in outDir.
        fs::path pdf = outDir / package.stem().concat(".pdf");
        if (!fs::exists(pdf))
            throw std::runtime_error("LibreOffice wrote no " + pdf.string());
        pdfs.push_back(pdf);
    }
    return pdfs;
}

PdfLayout writePdf(const fs::path& file, const std::vector<PdfImage>& images) {
    // Objects: 1 catalog, 2 pages, 3 page, 4 content, then each image and its mask.
    PdfLayout layout;
    // Slots for the four fixed objects, filled in after the loop once the image objects and page
    // height are known.
    std::vector<std::string> bodies(4);
    std::string content;
    std::string xobjects;
    int next = 5;
    double y = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const PdfImage& image = images[i];
        int object = next++;
        // 0 marks an image without a mask; otherwise the mask takes the number right after its
        // image.
        int mask = image.maskSamples.empty() ? 0 : next++;
        layout.imageObjects.push_back(object);
        layout.maskObjects.push_back(mask);
        std::string name = "/Im" + std::to_string(i);
        xobjects += name + " " + std::to_string(object) + " 0 R ";
        // Each image is drawn 100 by 80 at x = 20, 90 points above the previous one.
        content +=
            "q 100 0 0 80 20 " + std::to_string(static_cast<int>(y)) + " cm " + name + " Do Q\n";
        y += 90;
        std::string dict = "<< /Type /XObject /Subtype /Image " + image.dict;
        if (mask != 0)
            dict += " /SMask " + std::to_string(mask) + " 0 R";
        // Grows bodies to the highest number used so far, so both slots exist before they are
        // filled; an unmasked then a masked image take objects 5, then 6 and mask 7, leaving seven
        // bodies and /Size 8.
        bodies.resize(static_cast<std::size_t>(next - 1));
        bodies[static_cast<std::size_t>(object - 1)] = dict + " /Length " +
                                                       std::to_string(image.data.size()) +
                                                       " >>\nstream\n" + image.data + "\nendstream";
        if (mask != 0) {
            // Mask samples are Flate-compressed and described as 8-bit grey; maskDictExtras adds
            // any other entries.
            std::string packed = zlibCompress(image.maskSamples);
            bodies[static_cast<std::size_t>(mask - 1)] =
                "<< /Type /XObject /Subtype /Image " + image.maskDictExtras +
                " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream";
        }
    }
    bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    bodies[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // The page is 600 wide and 100 taller than the last image's offset.
    bodies[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 " +
                std::to_string(static_cast<int>(y) + 100) + "] /Resources << /XObject << " +
                xobjects + ">> >> /Contents 4 0 R >>";
    bodies[3] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";

    // The second line holds bytes above 127, the usual marker of a binary PDF.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    // Xref rows are 20 bytes each: a ten-digit zero-padded offset, generation 00000, n and a
    // two-byte line end; object 0 is the free head.
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    writeFile(file, out);
    // The highest object number equals the number of bodies.
    layout.maxObjectID = static_cast<int>(bodies.size());
    return layout;
}

std::string zlibCompress(const std::string& bytes) {
    // compressBound gives the worst-case output size, so one compress call suffices; the string is
    // then shrunk to the bytes written.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

std::string zlibDecompress(const std::string& bytes) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    // Inflates in 64 KiB chunks, appending what each call produced, until inflate reports anything
    // but Z_OK.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // The stream is freed before the check, so a failure does not leak it; only Z_STREAM_END means
    // complete data, so truncated or damaged input throws.
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("inflate failed");
    return out;
}

} // namespace vellora::test::restorer
