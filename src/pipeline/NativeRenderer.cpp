#include "pipeline/NativeRenderer.h"

#include "model/ConversionError.h"
#include "model/FileNames.h"
#include "model/Texts.h"
#include "platform/FileIO.h"
#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"
#include "platform/PDFPictureWriter.h"
#include "platform/PDFWriterContext.h"
#include "platform/PopplerWorker.h"
#include "platform/TextDecoding.h"
#include "platform/TextLayout.h"
#include "platform/VolumeSpace.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vellora::NativeRenderer {

namespace {

namespace fs = std::filesystem;
using PopplerWorker::MemoryBudget;

constexpr double pointsPerInch = 72;
constexpr double lowestResolution = 1;

constexpr double a4Width = 595.28;
constexpr double a4Height = 841.89;
constexpr double horizontalInset = 56;
constexpr double verticalInset = 60;
constexpr double fontSize = 11;
constexpr double lineSpacing = 3;
constexpr double textGrey = 0.08;
constexpr const char* fallbackFont = "Helvetica";

// The longest text typeset, in bytes of UTF-8: typesetting takes time and memory in proportion to
// the text, and a file of NUL bytes or a sparse file can be as long as a disk is large.
constexpr std::uint64_t longestText = 32'000'000;
// A file longer than this cannot give a text within the bound: UTF-32 takes four bytes for the
// one byte of an ASCII letter.
constexpr std::uint64_t longestTextFile = 4 * longestText;

constexpr double longestPictureSide = 30000;

// ---- Pictures to PDF

int framesToTake(const fs::path& file, const ImageSource& source) {
    const std::string extension = FileNames::asciiLowercased(FileNames::extensionAsWritten(file));
    if (extension == "gif" || extension == "webp") {
        return 1;
    }
    return std::max(source.frameCount(), 1);
}

bool isPDFSpace(ColorModel model) {
    return model == ColorModel::gray || model == ColorModel::rgb || model == ColorModel::cmyk;
}

// A frame is read upright, turned through a file in `folder` when it is large, and in sRGB when
// its colour space is none of PDF's.
StripOptions readingOf(const ImageProperties& properties, const fs::path& folder) {
    return {.upright = true, .srgb8 = !isPDFSpace(properties.model), .discFolder = folder};
}

// The frame upright, read a strip at a time: none when it cannot be decoded.
std::optional<FrameStrips> orientedImage(const ImageSource& source, int frame,
                                         const ImageProperties& properties,
                                         const fs::path& folder) {
    return source.strips(frame, readingOf(properties, folder));
}

bool hasAdobeMarker(const Bytes& jpeg) {
    static constexpr std::string_view marker = "Adobe";
    return std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end()) != jpeg.end();
}

// A JPEG file that needs no turning, as its own bytes.
std::optional<PDFPicture> jpegPicture(const fs::path& file, const ImageProperties& properties) {
    PDFPicture picture;
    picture.encoding = PDFPicture::Encoding::jpeg;
    picture.width = properties.width;
    picture.height = properties.height;
    picture.components = properties.colorComponents;
    picture.iccProfile = properties.iccProfile;
    try {
        const std::string bytes = FileIO::read(file);
        picture.data.assign(bytes.begin(), bytes.end());
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    picture.invertedCMYK = picture.components == 4 && hasAdobeMarker(picture.data);
    return picture;
}

// The colour and alpha samples of interleaved ones, apart.
void splitAlpha(std::span<const std::uint8_t> samples, const DecodedImage& layout, Bytes& colour,
                Bytes& alpha) {
    const auto sample = static_cast<std::size_t>(layout.bytesPerSample());
    const std::size_t colourBytes = static_cast<std::size_t>(layout.colorComponents) * sample;
    const std::size_t pixel = colourBytes + sample;
    const std::size_t pixels = samples.size() / pixel;
    colour.resize(pixels * colourBytes);
    alpha.resize(pixels * sample);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* in = samples.data() + i * pixel;
        std::copy(in, in + colourBytes, colour.data() + i * colourBytes);
        std::copy(in + colourBytes, in + pixel, alpha.data() + i * sample);
    }
}

// The frame's strips as a losslessly packed picture's rows, alpha split off as its soft mask
// into `colour` and `alpha`, which hold one strip at a time.
PDFPictureRows pictureRows(FrameStrips& strips, Bytes& colour, Bytes& alpha) {
    const DecodedImage& layout = strips.layout();
    PDFPictureRows rows;
    rows.picture.width = layout.width;
    rows.picture.height = layout.height;
    rows.picture.components = layout.colorComponents;
    rows.picture.bitsPerComponent = layout.bitsPerComponent;
    rows.picture.iccProfile = layout.iccProfile;
    rows.softMask = layout.hasAlpha;
    rows.next = [&strips, &colour, &alpha]() -> std::optional<PDFPictureStrip> {
        const auto samples = strips.next();
        if (!samples || !strips.layout().hasAlpha) {
            return samples ? std::optional(PDFPictureStrip{*samples, {}}) : std::nullopt;
        }
        splitAlpha(*samples, strips.layout(), colour, alpha);
        return PDFPictureStrip{colour, alpha};
    };
    return rows;
}

// A JPEG file that needs no turning goes in as its own bytes, decoding nothing.
bool passesThrough(const ImageSource& source, const ImageProperties& properties) {
    return properties.orientation == 1 && source.typeIdentifier() == "public.jpeg" &&
           isPDFSpace(properties.model);
}

// Deflate, which packs a PNG's pixels, makes one byte of at most 1032.
constexpr std::uint64_t largestDeflateRatio = 1032;

// A PNG shorter than its pixels packed as tightly as deflate can pack them is cut short.
bool tooShortForItsPixels(const fs::path& file, const ImageSource& source, std::uint64_t decoded) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return source.typeIdentifier() == "public.png" && !error &&
           size < decoded / largestDeflateRatio;
}

// The memory a frame takes while it becomes a page: what reading it strip by strip and
// compressing the strips hold. A frame whose samples pass the decoding bound, or whose need
// passes the whole budget, is too large; none when such a frame is damaged instead, for it cannot
// hold those samples.
std::optional<std::uint64_t> frameMemory(const fs::path& file, const ImageSource& source,
                                         const ImageProperties& properties,
                                         const MemoryBudget& memory, const fs::path& folder) {
    const auto width = static_cast<std::uint64_t>(std::max<std::int64_t>(properties.width, 1));
    const auto height = static_cast<std::uint64_t>(std::max<std::int64_t>(properties.height, 1));
    const auto pixel = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(properties.colorComponents + (properties.hasAlpha ? 1 : 0)) *
            static_cast<std::uint64_t>(properties.bitsPerComponent / 8),
        1);
    const bool overflows = width > maxDecodedImageBytes / height / pixel;
    const std::uint64_t decoded = overflows ? maxDecodedImageBytes : width * height * pixel;
    // Colour and alpha are compressed apart.
    const std::uint64_t need = source.stripMemory(properties, readingOf(properties, folder)) +
                               2 * Deflate::ZlibWriter::memory;
    if (overflows || need > memory.capacity()) {
        if (tooShortForItsPixels(file, source, decoded)) {
            return std::nullopt;
        }
        throw ConversionError::pictureTooLarge(properties.width, properties.height);
    }
    return need;
}

// The frame decoded into its page strip by strip, once its memory is free among the conversions
// that run at once; false when it does not decode.
bool addDecodedPage(PDFPictureWriter& writer, const fs::path& file, const ImageSource& source,
                    int frame, const ImageProperties& properties, double scale,
                    MemoryBudget& memory, const fs::path& folder) {
    const auto need = frameMemory(file, source, properties, memory, folder);
    if (!need) {
        return false;
    }
    const MemoryBudget::Lease lease = memory.acquire(*need);
    auto strips = orientedImage(source, frame, properties, folder);
    if (!strips) {
        return false;
    }
    Bytes colour;
    Bytes alpha;
    const PDFPictureRows rows = pictureRows(*strips, colour, alpha);
    switch (writer.addPage(static_cast<double>(rows.picture.width) * scale,
                           static_cast<double>(rows.picture.height) * scale, rows)) {
    case PDFPictureWriter::Outcome::added:
        return true;
    case PDFPictureWriter::Outcome::unreadable:
        return false;
    case PDFPictureWriter::Outcome::writeFailed:
        break;
    }
    throw ConversionError::writeFailed(T("the PDF"));
}

void addPages(PDFPictureWriter& writer, const fs::path& file, MemoryBudget& memory,
              const fs::path& folder) {
    const auto source = ImageSource::open(file);
    if (!source) {
        throw ConversionError::unsupportedFile(FileNames::extensionAsWritten(file));
    }
    const int frames = framesToTake(file, *source);
    int pages = 0;
    for (int frame = 0; frame < frames; ++frame) {
        const auto properties = source->properties(frame);
        if (!properties) {
            continue;
        }
        const double resolution =
            std::max(properties->dpi.value_or(pointsPerInch), lowestResolution);
        const double scale = pointsPerInch / resolution;
        const auto jpeg =
            passesThrough(*source, *properties) ? jpegPicture(file, *properties) : std::nullopt;
        if (jpeg) {
            if (!writer.addPage(static_cast<double>(jpeg->width) * scale,
                                static_cast<double>(jpeg->height) * scale, *jpeg)) {
                throw ConversionError::writeFailed(T("the PDF"));
            }
        } else if (!addDecodedPage(writer, file, *source, frame, *properties, scale, memory,
                                   folder)) {
            continue;
        }
        ++pages;
    }
    // A picture of which not one frame decodes is no more readable than a file that is no
    // picture, and must not pass as a document without pages.
    if (pages == 0) {
        throw ConversionError::unsupportedFile(FileNames::extensionAsWritten(file));
    }
}

// ---- PDF pages to pictures

std::optional<ImageFileType> fileTypeOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::png:
        return ImageFileType::png;
    case OutputFormat::jpeg:
        return ImageFileType::jpeg;
    case OutputFormat::tiff:
        return ImageFileType::tiff;
    case OutputFormat::heic:
        return ImageFileType::heic;
    case OutputFormat::pdf:
    case OutputFormat::pptx:
    case OutputFormat::txt:
        break;
    }
    return std::nullopt;
}

// A PDF that could not be written for want of room fails as a full volume, asked while its
// partial file still takes its share: the converter names the temporary folder then.
void throwWhenFull(const fs::path& output) {
    if (VolumeSpace::isFull(output.parent_path())) {
        throw fs::filesystem_error("No room to write", output,
                                   std::make_error_code(std::errc::no_space_on_device));
    }
}

// Files already written by a failed run go, so that no page set is left half done.
void removeAll(const std::vector<fs::path>& files) {
    std::error_code ignored;
    for (const fs::path& file : files) {
        fs::remove(file, ignored);
    }
}

} // namespace

void imagesToPDF(const std::vector<fs::path>& files, const fs::path& output, MemoryBudget& memory) {
    auto writer = PDFPictureWriter::create(output);
    if (!writer) {
        throw ConversionError::writeFailed(T("the PDF"));
    }
    try {
        for (const auto& file : files) {
            addPages(*writer, file, memory, output.parent_path());
        }
        if (!writer->finish()) {
            throw ConversionError::writeFailed(T("the PDF"));
        }
    } catch (const ConversionError& error) {
        if (error.kind() == ConversionError::Kind::writeFailed) {
            // A page that found no room is taken back at once, and its room with it.
            if (writer->outOfRoom())
                throw fs::filesystem_error("cannot write", output,
                                           std::make_error_code(std::errc::no_space_on_device));
            throwWhenFull(output);
        }
        throw;
    }
}

void textToPDF(const fs::path& textFile, const fs::path& output) {
    constexpr auto megabytes = static_cast<std::int64_t>(longestText / 1'000'000);
    std::error_code error;
    if (const auto size = fs::file_size(textFile, error); !error && size > longestTextFile) {
        throw ConversionError::textTooLarge(megabytes);
    }
    const std::string text = TextDecoding::toUTF8(FileIO::read(textFile));
    if (text.size() > longestText) {
        throw ConversionError::textTooLarge(megabytes);
    }
    std::string family = TextLayout::defaultInterfaceFontFamily();
    if (family.empty()) {
        family = fallbackFont;
    }
    auto context = PDFWriterContext::create(output, a4Width, a4Height);
    if (!context) {
        throw ConversionError::writeFailed(T("the PDF"));
    }
    {
        TextLayout layout(context->cairo(), {family, fontSize, lineSpacing, textGrey});
        const TextFrame frame{horizontalInset, verticalInset, a4Width - 2 * horizontalInset,
                              a4Height - 2 * verticalInset};
        std::size_t position = 0;
        for (;;) {
            const std::size_t visible = layout.drawFrame(text, position, frame);
            context->endPage();
            if (visible == 0 || position + visible >= text.size()) {
                break;
            }
            position += visible;
        }
    }
    if (!context->close()) {
        throwWhenFull(output);
        throw ConversionError::writeFailed(T("the PDF"));
    }
}

std::vector<fs::path> pdfToImages(const fs::path& pdf, const std::vector<fs::path>& outputs,
                                  OutputFormat format, double dpi, double quality,
                                  bool transparentBackground) {
    const auto type = fileTypeOf(format);
    if (!type) {
        throw ConversionError::writeFailed(outputs.empty() ? T("the PDF")
                                                           : outputs.front().filename().string());
    }
    PopplerWorker::Pictures pictures;
    pictures.pdf = pdf;
    pictures.files = outputs;
    pictures.type = *type;
    pictures.dpi = dpi;
    pictures.quality = quality;
    pictures.transparent = transparentBackground && supportsTransparency(format);
    pictures.longestSide = longestPictureSide;
    PopplerWorker::Outcome outcome;
    try {
        outcome = PopplerWorker::drawPictures(pictures);
    } catch (const fs::filesystem_error&) {
        removeAll(outputs); // for want of room: the converter names the temporary folder then
        throw;
    }
    switch (outcome.status) {
    case PopplerWorker::Status::done:
        return outputs;
    case PopplerWorker::Status::unreadable:
    case PopplerWorker::Status::locked:
        removeAll(outputs);
        throw ConversionError::unreadablePDF();
    case PopplerWorker::Status::fileFailed:
        removeAll(outputs);
        throw ConversionError::writeFailed(
            outputs.at(static_cast<std::size_t>(outcome.page)).filename().string());
    case PopplerWorker::Status::timedOut:
        removeAll(outputs);
        throw ConversionError::pageTookTooLong(outcome.page + 1);
    case PopplerWorker::Status::pageFailed:
    case PopplerWorker::Status::ended:
        break;
    }
    removeAll(outputs);
    throw ConversionError::writeFailed(T("page %d", outcome.page + 1));
}

} // namespace vellora::NativeRenderer
