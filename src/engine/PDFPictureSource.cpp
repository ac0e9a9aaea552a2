#include "engine/PDFPictureSource.h"

#include "engine/PDFDictionary.h"
#include "platform/FileIO.h"
#include "platform/JPEGDecode.h"

#include <algorithm>
#include <limits>

namespace vellora {

namespace {

// Only /DCTDecode, without decode parameters: the stored JPEG is decoded in process.
bool isPlainJPEG(const Json& dict) {
    const Json* parms = PDFDictionary(&dict).get("/DecodeParms");
    return PDFImageCodec::filters(PDFDictionary(&dict).get("/Filter")) ==
               std::vector<std::string>{"/DCTDecode"} &&
           (parms == nullptr || parms->is_null());
}

// /FlateDecode without a predictor around a JPEG.
bool isFlateWrappedJPEG(const Json& dict) {
    return PDFImageCodec::filters(PDFDictionary(&dict).get("/Filter")) ==
               std::vector<std::string>{"/FlateDecode", "/DCTDecode"} &&
           PDFImageCodec::plainFlate(PDFDictionary(&dict).get("/DecodeParms"));
}

// Width x height from the dictionary, saturating at the largest number; none when either is
// missing or not positive.
std::optional<std::uint64_t> pixelCount(const Json& dict) {
    const auto width = PDFImageCodec::intValue(PDFDictionary(&dict).get("/Width"));
    const auto height = PDFImageCodec::intValue(PDFDictionary(&dict).get("/Height"));
    if (!width || !height || *width < 1 || *height < 1)
        return std::nullopt;
    std::int64_t pixels = 0;
    if (__builtin_mul_overflow(*width, *height, &pixels))
        return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(pixels);
}

// More pixels than the decoder takes bytes: every way of decoding it refuses it.
bool beyondDecoding(const Json& dict) {
    const auto pixels = pixelCount(dict);
    return pixels && *pixels > maxDecodedImageBytes;
}

// Decoding never uses more than 8 bytes a pixel (4 components of 16 bits); the rest of longer
// data is dropped as it is decoded.
std::uint64_t usableSamples(const Json& dict) {
    const auto pixels = pixelCount(dict);
    if (!pixels || *pixels > maxDecodedImageBytes / 8)
        return maxDecodedImageBytes;
    return *pixels * 8;
}

std::optional<Bytes> readFile(const std::filesystem::path& path) {
    try {
        const std::string text = FileIO::read(path, "Could not read picture data");
        return Bytes(text.begin(), text.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PDFPictureSource::PDFPictureSource(const std::filesystem::path& pdf,
                                   const std::filesystem::path& work,
                                   const std::vector<std::string>& pictureRefs,
                                   const std::set<std::string>& paletteRefs)
    : reader_(PDFStreamReader::open(pdf)) {
    if (!reader_) {
        std::vector<std::string> refs = pictureRefs;
        refs.insert(refs.end(), paletteRefs.begin(), paletteRefs.end());
        dumps_ = PDFObjectGraph::dumpStreams(refs, pdf, work, "all");
    }
    for (const auto& ref : paletteRefs) {
        // One byte more than a lookup may hold, so that the decoder refuses a longer one.
        if (auto data =
                read(ref, PDFStreamReader::DecodeLevel::all, PDFImageCodec::maxPaletteBytes + 1))
            palettes_.emplace(ref, std::move(data->bytes));
    }
}

std::optional<PDFImageCodec::StreamData> PDFPictureSource::picture(const std::string& ref,
                                                                   const Json& dict) const {
    if (!reader_) {
        auto data = read(ref, PDFStreamReader::DecodeLevel::all,
                         std::numeric_limits<std::uint64_t>::max());
        if (!data)
            return std::nullopt;
        return PDFImageCodec::StreamData{dumps_.at(ref).dict, std::move(data->bytes), false};
    }
    if (beyondDecoding(dict) || (isFlateWrappedJPEG(dict) && !jpegWithinBound(ref, dict)))
        return std::nullopt;
    if (isPlainJPEG(dict)) {
        auto data = stored(ref);
        if (!data)
            return std::nullopt;
        return PDFImageCodec::StreamData{dict, std::move(data->bytes), true};
    }
    auto data = read(ref, PDFStreamReader::DecodeLevel::all, usableSamples(dict));
    if (!data)
        return std::nullopt;
    Json described = dict;
    // As qpdf's dump describes data it decoded.
    if (data->filtered && described.is_object()) {
        described.erase("/Filter");
        described.erase("/DecodeParms");
    }
    return PDFImageCodec::StreamData{std::move(described), std::move(data->bytes), false};
}

bool PDFPictureSource::jpegWithinBound(const std::string& ref, const Json& dict) const {
    const auto stream = stored(ref);
    if (!stream)
        return true;
    // As much as the decoder itself inflates for such a picture.
    const auto limit = std::min<std::uint64_t>(usableSamples(dict) / 2 + (std::uint64_t{64} << 20),
                                               maxDecodedImageBytes);
    const auto jpeg = PDFImageCodec::inflate(stream->bytes, limit);
    const auto header = jpeg ? JPEGDecode::readHeader(*jpeg) : std::nullopt;
    const auto size = header ? header->sampleBytes() : std::nullopt;
    return !header || (size && *size <= maxDecodedImageBytes);
}

std::optional<PDFStreamReader::Data> PDFPictureSource::stored(const std::string& ref) const {
    return read(ref, PDFStreamReader::DecodeLevel::none, maxDecodedImageBytes);
}

std::optional<PDFStreamReader::Data> PDFPictureSource::read(const std::string& ref,
                                                            PDFStreamReader::DecodeLevel level,
                                                            std::uint64_t keep) const {
    if (reader_) {
        const auto id = PDFObjectRef::parse(ref);
        return id ? reader_->read(id->number(), id->generation(), level, keep, maxDecodedImageBytes)
                  : std::nullopt;
    }
    const auto dump = dumps_.find(ref);
    auto bytes = dump == dumps_.end() ? std::nullopt : readFile(dump->second.data);
    if (!bytes)
        return std::nullopt;
    if (bytes->size() > keep)
        bytes->resize(keep);
    return PDFStreamReader::Data{std::move(*bytes), false};
}

} // namespace vellora
