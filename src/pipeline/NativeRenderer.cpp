#include "pipeline/NativeRenderer.h"

#include "engine/PDFImageCodec.h"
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

constexpr double longestPictureSide = 30000;

// ---- Pictures to PDF

int framesToTake(const fs::path& file, const ImageSource& source) {
    const std::string extension = FileNames::asciiLowercased(FileNames::extensionAsWritten(file));
    if (extension == "gif" || extension == "webp") {
        return 1;
    }
    return std::max(source.frameCount(), 1);
}

// The frame upright: none when it cannot be decoded.
std::optional<DecodedImage> orientedImage(const ImageSource& source, int frame,
                                          const ImageProperties& properties) {
    if (properties.orientation != 1) {
        return source.thumbnail(frame, std::max(properties.width, properties.height), true);
    }
    return source.image(frame);
}

bool hasAdobeMarker(const Bytes& jpeg) {
    static constexpr std::string_view marker = "Adobe";
    return std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end()) != jpeg.end();
}

// A JPEG file that needs no turning, as its own bytes.
std::optional<PDFPicture> jpegPicture(const fs::path& file, const ImageProperties& properties) {
    if (properties.model != ColorModel::gray && properties.model != ColorModel::rgb &&
        properties.model != ColorModel::cmyk) {
        return std::nullopt;
    }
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

// Colour samples and alpha samples apart.
std::pair<Bytes, Bytes> splitAlpha(const DecodedImage& image) {
    const std::size_t sample = static_cast<std::size_t>(image.bytesPerSample());
    const std::size_t colour = static_cast<std::size_t>(image.colorComponents) * sample;
    const std::size_t pixel = colour + sample;
    const std::size_t pixels = image.samples.size() / pixel;
    Bytes samples(pixels * colour);
    Bytes alpha(pixels * sample);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* in = image.samples.data() + i * pixel;
        std::copy(in, in + colour, samples.data() + i * colour);
        std::copy(in + colour, in + pixel, alpha.data() + i * sample);
    }
    return {std::move(samples), std::move(alpha)};
}

// A decoded picture packed losslessly, alpha as a soft mask.
std::optional<PDFPicture> packedPicture(DecodedImage image) {
    const bool pdfSpace = image.model == ColorModel::gray || image.model == ColorModel::rgb ||
                          image.model == ColorModel::cmyk;
    if (!pdfSpace) {
        auto srgb = image.toSRGB8();
        if (!srgb) {
            return std::nullopt;
        }
        image = std::move(*srgb);
    }
    PDFPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.components = image.colorComponents;
    picture.bitsPerComponent = image.bitsPerComponent;
    picture.iccProfile = image.iccProfile;
    std::optional<Bytes> samples;
    if (image.hasAlpha) {
        auto [colour, alpha] = splitAlpha(image);
        picture.softMask = PDFImageCodec::flate(alpha);
        if (!picture.softMask) {
            return std::nullopt;
        }
        samples = PDFImageCodec::flate(colour);
    } else {
        samples = PDFImageCodec::flate(image.samples);
    }
    if (!samples) {
        return std::nullopt;
    }
    picture.data = std::move(*samples);
    return picture;
}

std::optional<PDFPicture> framePicture(const fs::path& file, const ImageSource& source, int frame,
                                       const ImageProperties& properties) {
    if (properties.orientation == 1 && source.typeIdentifier() == "public.jpeg") {
        if (auto picture = jpegPicture(file, properties)) {
            return picture;
        }
    }
    auto image = orientedImage(source, frame, properties);
    if (!image) {
        return std::nullopt;
    }
    return packedPicture(std::move(*image));
}

void addPages(PDFPictureWriter& writer, const fs::path& file) {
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
        const auto picture = framePicture(file, *source, frame, *properties);
        if (!picture) {
            continue;
        }
        const double resolution =
            std::max(properties->dpi.value_or(pointsPerInch), lowestResolution);
        const double scale = pointsPerInch / resolution;
        if (!writer.addPage(static_cast<double>(picture->width) * scale,
                            static_cast<double>(picture->height) * scale, *picture)) {
            throw ConversionError::writeFailed(T("the PDF"));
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

// Files already written by a failed run go, so that no page set is left half done.
void removeAll(const std::vector<fs::path>& files) {
    std::error_code ignored;
    for (const fs::path& file : files) {
        fs::remove(file, ignored);
    }
}

} // namespace

void imagesToPDF(const std::vector<fs::path>& files, const fs::path& output) {
    auto writer = PDFPictureWriter::create(output);
    if (!writer) {
        throw ConversionError::writeFailed(T("the PDF"));
    }
    for (const auto& file : files) {
        addPages(*writer, file);
    }
    if (!writer->finish()) {
        throw ConversionError::writeFailed(T("the PDF"));
    }
}

void textToPDF(const fs::path& textFile, const fs::path& output) {
    const std::string text = TextDecoding::toUTF8(FileIO::read(textFile));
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
    const PopplerWorker::Outcome outcome = PopplerWorker::drawPictures(pictures);
    switch (outcome.status) {
    case PopplerWorker::Status::done:
        return outputs;
    case PopplerWorker::Status::unreadable:
    case PopplerWorker::Status::locked:
        removeAll(outputs);
        throw ConversionError::unreadablePDF();
    case PopplerWorker::Status::fileFailed: {
        removeAll(outputs);
        const fs::path& file = outputs.at(static_cast<std::size_t>(outcome.page));
        // A full volume is told as such: the converter names the temporary folder then.
        if (VolumeSpace::isFull(file.parent_path()))
            throw fs::filesystem_error("cannot write", file,
                                       std::make_error_code(std::errc::no_space_on_device));
        throw ConversionError::writeFailed(file.filename().string());
    }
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
