/*
 * Turns a PDF image's stream dictionary and raw stream bytes into PixelImage samples, or returns
 * nullopt for anything it does not handle. decodeData is the hub: it reads width, height and the
 * filter chain, unwraps a Flate layer around a JPEG, then dispatches to the JPEG 2000, indexed,
 * unfiltered or JPEG path. These paths check sizes through product and fitsInMemory before
 * allocating, and catch bad_alloc or JSON exceptions so that failures come back as nullopt. The
 * StreamData overloads handle JPEGs kept in their stored form. They decode them with JPEGDecode
 * and either take the samples over directly or, in decodeResampled, scale rows as a row reader
 * delivers them.
 */
#include "engine/PDFDictionary.h"
#include "engine/PDFImageCodec.h"
#include "platform/Deflate.h"
#include "platform/ImageScale.h"
#include "platform/JPEGDecode.h"
#include "platform/LargeBuffer.h"
#include "platform/MappedFile.h"

#include <cmath>
#include <limits>

namespace vellora::PDFImageCodec {

namespace {

// Same bound as maxPaletteBytes, applied below both to mapped palette files and to in-memory
// palette entries.
constexpr std::size_t maxPaletteFileBytes = maxPaletteBytes;

// Room for the markers (profiles, metadata) a JPEG may carry besides its compressed samples.
constexpr std::uint64_t jpegMarkerAllowance = 64 << 20;

// True only for a JSON string equal to name; null and non-string values give false.
bool isName(const Json* value, std::string_view name) {
    return value && value->is_string() && value->get_ref<const std::string&>() == name;
}

// Multiplies the factors in 64 bits, returning nullopt for any negative factor or when the next
// multiplication would overflow; a zero factor makes the product 0. For example {100, 50, 3} gives
// 15000 and {-1, 2} gives nullopt.
std::optional<std::uint64_t> product(std::initializer_list<std::int64_t> factors) {
    std::uint64_t result = 1;
    for (const std::int64_t f : factors) {
        if (f < 0)
            return std::nullopt;
        const auto u = static_cast<std::uint64_t>(f);
        if (u != 0 && result > std::numeric_limits<std::uint64_t>::max() / u)
            return std::nullopt;
        result *= u;
    }
    return result;
}

// True when the factors multiply without overflow to at most maxDecodedImageBytes; it is the gate
// checked before a sample buffer is sized.
bool fitsInMemory(std::initializer_list<std::int64_t> factors) {
    const auto size = product(factors);
    return size && *size <= maxDecodedImageBytes;
}

// Embedded picture data whose pixel size must be w x h, with its properties; decoding happens only
// after that test, so a picture that lies about its size is refused before any large allocation.
struct SizedSource {
    ImageSource source;
    ImageProperties properties;
};

// Wraps a copy of the data in an ImageSource and reads the first picture's properties; a source
// that cannot be opened, or whose width or height differs from the dictionary's w and h, gives
// nullopt.
std::optional<SizedSource> openSized(std::span<const std::uint8_t> data, std::int64_t w,
                                     std::int64_t h) {
    auto source = ImageSource::fromData(Bytes(data.begin(), data.end()));
    if (!source)
        return std::nullopt;
    auto properties = source->properties(0);
    if (!properties || properties->width != w || properties->height != h)
        return std::nullopt;
    return SizedSource{std::move(*source), std::move(*properties)};
}

// Decodes a /JPXDecode image. Images with /Decode or a nonzero /SMaskInData are refused, as are
// pictures that decode with alpha or with other than 1 or 3 colour components.
std::optional<Decoded> decodeJPEG2000(const Json& d, std::span<const std::uint8_t> data,
                                      std::int64_t w, std::int64_t h, const PDFObjectGraph& graph) {
    if (PDFDictionary(&d).get("/Decode"))
        return std::nullopt;
    if (const Json* smask = PDFDictionary(&d).get("/SMaskInData");
        smask && smask->is_number() && smask->get<double>() != 0)
        return std::nullopt;
    // Checked at four bytes per pixel before the codestream is opened, so the bound holds whatever
    // component count the picture turns out to have.
    if (!fitsInMemory({w, h, 4}))
        return std::nullopt;
    const auto sized = openSized(data, w, h);
    if (!sized)
        return std::nullopt;
    // When components cannot give a count for /ColorSpace (CMYK included, since allowCMYK is
    // false), the picture's own component count is used instead, and the result then names
    // /DeviceGray or /DeviceRGB as its colour space.
    auto n = components(PDFDictionary(&d).get("/ColorSpace"), graph, false);
    const bool replaced = !n;
    if (replaced)
        n = sized->properties.model == ColorModel::other ? 0 : sized->properties.colorComponents;
    if (*n != 1 && *n != 3)
        return std::nullopt;
    const auto picture = sized->source.image(0);
    if (!picture)
        return std::nullopt;
    auto samples = pixels(*picture, *n, false);
    if (!samples || samples->alpha)
        return std::nullopt;
    Decoded result{std::move(samples->color), std::nullopt};
    if (replaced)
        result.colorSpace = Json(*n == 1 ? "/DeviceGray" : "/DeviceRGB");
    return result;
}

// The lookup bytes of an indexed colour space, from dumped files or from memory (see `palette`).
std::optional<Bytes> paletteBytes(const Json* lookup, const PDFObjectGraph& graph,
                                  const Palettes& palettes) {
    return palette(lookup, graph, palettes);
}
// Declared here so decodeIndexed can call either overload; it is defined after lookupBytes, which
// it needs.
std::optional<Bytes> paletteBytes(const Json* lookup, const PDFObjectGraph& graph,
                                  const PaletteData& palettes);

// Expands an 8-bit /Indexed image with no filters and no /Decode into base-space samples. cs is
// [/Indexed base hival lookup], and the lookup needs base*(hival+1) bytes, e.g. an RGB base with
// hival 15 needs 48. The result carries cs[1] as its colour space.
template <typename PaletteMap>
std::optional<Decoded> decodeIndexed(const Json& d, const Json& cs,
                                     std::span<const std::uint8_t> data, std::int64_t w,
                                     std::int64_t h, const std::vector<std::string>& chain,
                                     std::optional<std::int64_t> bpc, const PDFObjectGraph& graph,
                                     const PaletteMap& palettes) {
    if (!chain.empty() || bpc != 8 || PDFDictionary(&d).get("/Decode"))
        return std::nullopt;
    const auto base = components(&cs[1], graph, true);
    if (!base)
        return std::nullopt;
    const auto hival = intValue(&cs[2]);
    if (!hival || *hival < 0 || *hival > 255)
        return std::nullopt;
    const auto lookup = paletteBytes(&cs[3], graph, palettes);
    if (!lookup || lookup->size() < static_cast<std::size_t>(*base * (*hival + 1)))
        return std::nullopt;
    const auto pixelCount = product({w, h});
    if (!pixelCount || data.size() < *pixelCount || !fitsInMemory({w, h, *base}))
        return std::nullopt;
    const auto n = static_cast<std::size_t>(*base);
    const auto top = static_cast<std::uint8_t>(*hival);
    PixelImage image{w, h, *base, 8, {}};
    try {
        image.data.resize(*pixelCount * n);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::uint8_t* out = image.data.data();
    const std::uint8_t* table = lookup->data();
    for (std::size_t p = 0; p < *pixelCount; ++p, out += n) {
        // Indices above hival are clamped to hival rather than refused, so each table read stays
        // inside the checked lookup size.
        const std::uint8_t v = std::min(data[p], top);
        std::copy_n(table + v * n, n, out);
    }
    return Decoded{std::move(image), cs[1]};
}

// Copies unfiltered 8- or 16-bit samples into an 8-bit picture; trailing extra data is ignored.
// For 16-bit samples only the first, high byte of each pair is kept, so w=2, h=1, n=3 needs 12
// input bytes and yields 6.
std::optional<Decoded> decodeRaw(std::span<const std::uint8_t> data, std::int64_t w, std::int64_t h,
                                 std::int64_t n, std::int64_t bpc) {
    const std::int64_t bytes = bpc == 16 ? 2 : 1;
    const auto size = product({w, h, n, bytes});
    if (!size || data.size() < *size || !fitsInMemory({w, h, n}))
        return std::nullopt;
    PixelImage image{w, h, n, 8, {}};
    try {
        if (bytes == 1) {
            image.data = largeBuffer(*size);
            image.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*size));
        } else {
            image.data.resize(*size / 2);
            for (std::size_t i = 0; i < image.data.size(); ++i)
                image.data[i] = data[2 * i];
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return Decoded{std::move(image), std::nullopt};
}

// Decodes a /DCTDecode image whose colour space gives n components; pixels then requires the
// picture to have exactly n components, with n being 1 or 3.
std::optional<Decoded> decodeJPEG(std::span<const std::uint8_t> data, std::int64_t w,
                                  std::int64_t h, std::int64_t n) {
    if (!fitsInMemory({w, h, n}))
        return std::nullopt;
    const auto sized = openSized(data, w, h);
    if (!sized)
        return std::nullopt;
    const auto picture = sized->source.image(0);
    if (!picture)
        return std::nullopt;
    auto samples = pixels(*picture, n, false);
    if (!samples)
        return std::nullopt;
    return Decoded{std::move(samples->color), std::nullopt};
}

// Sets value to the digit's value in either letter case and returns true, or returns false and
// leaves value unchanged.
bool hexDigit(char c, std::uint8_t& value) {
    if (c >= '0' && c <= '9')
        value = static_cast<std::uint8_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<std::uint8_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = static_cast<std::uint8_t>(c - 'A' + 10);
    else
        return false;
    return true;
}

// Pairs of hex digits, high digit first, become bytes: "0aFF" gives {0x0A, 0xFF}. An odd length or
// a non-hex character gives nullopt.
std::optional<Bytes> hexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint8_t high = 0;
        std::uint8_t low = 0;
        if (!hexDigit(hex[2 * i], high) || !hexDigit(hex[2 * i + 1], low))
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

// Each Unicode scalar of a text string stands for one byte of the same value.
std::optional<Bytes> textBytes(std::string_view utf8) {
    Bytes out;
    // Decodes UTF-8 by hand: the lead byte sets the sequence length and its payload bits, and each
    // continuation byte must match 10xxxxxx. For example C3 A9 gives scalar 233 and so byte 233.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t scalar = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            scalar = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            scalar = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            scalar = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            scalar = lead & 0x07;
            length = 4;
        } else {
            return std::nullopt;
        }
        if (i + length > utf8.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            scalar = scalar << 6 | (next & 0x3F);
        }
        i += length;
        // Only tab, line feed, carriage return, 32 to 126, and 161 to 255 except 173 are kept; any
        // other scalar, including anything above 255, fails the whole string.
        const bool accepted = scalar == 9 || scalar == 10 || scalar == 13 ||
                              (scalar >= 32 && scalar <= 126) ||
                              (scalar >= 161 && scalar <= 255 && scalar != 173);
        if (!accepted)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(scalar));
    }
    return out;
}

// An indexed colour space's lookup: a stream's data through `stream`, or an inline string.
template <typename StreamLookup>
std::optional<Bytes> lookupBytes(const Json* lookup, const StreamLookup& stream) {
    // A non-string lookup fails. A string is either a reference passed to stream, or inline data
    // prefixed "b:" for hex or "u:" for text; any other form gives nullopt.
    if (!lookup || !lookup->is_string())
        return std::nullopt;
    const auto& text = lookup->get_ref<const std::string&>();
    if (PDFObjectGraph::isRef(lookup))
        return stream(text);
    const std::string_view view(text);
    if (view.starts_with("b:"))
        return hexBytes(view.substr(2));
    if (view.starts_with("u:"))
        return textBytes(view.substr(2));
    return std::nullopt;
}

// In-memory variant: the reference is looked up in the palettes map and the entry is copied,
// unless it exceeds maxPaletteFileBytes.
std::optional<Bytes> paletteBytes(const Json* lookup, const PDFObjectGraph&,
                                  const PaletteData& palettes) {
    return lookupBytes(lookup, [&](const std::string& ref) -> std::optional<Bytes> {
        const auto entry = palettes.find(ref);
        if (entry == palettes.end() || entry->second.size() > maxPaletteFileBytes)
            return std::nullopt;
        return entry->second;
    });
}

// Shared by both public decode overloads; any exception thrown while reading the dictionary
// becomes nullopt. Stencil masks and images without a positive /Width and /Height are refused.
template <typename PaletteMap>
std::optional<Decoded> decodeData(const Json& dict, std::span<const std::uint8_t> data,
                                  const PDFObjectGraph& graph, const PaletteMap& palettes) {
    const PDFDictionary fields(&dict);
    try {
        if (!dict.is_object() || fields.boolean("/ImageMask"))
            return std::nullopt;
        const auto w = intValue(fields.get("/Width"));
        const auto h = intValue(fields.get("/Height"));
        if (!w || !h || *w < 1 || *h < 1)
            return std::nullopt;
        auto chain = filters(fields.get("/Filter"));

        Bytes inflated;
        // A JPEG wrapped in Flate without a predictor is inflated and then handled as plain
        // /DCTDecode. If inflating fails, the two-filter chain is kept and no path below accepts
        // it.
        if (chain == std::vector<std::string>{"/FlateDecode", "/DCTDecode"} &&
            plainFlate(fields.get("/DecodeParms"))) {
            // The inflated size is capped at four bytes per pixel plus jpegMarkerAllowance and
            // never exceeds maxDecodedImageBytes; if the product overflows, the cap falls back to
            // maxDecodedImageBytes.
            const auto limit = std::min<std::uint64_t>(
                product({*w, *h, 4}).value_or(maxDecodedImageBytes) + jpegMarkerAllowance,
                maxDecodedImageBytes);
            if (auto bytes = inflate(data, limit)) {
                inflated = std::move(*bytes);
                // data now views inflated, which lives until the end of the try block, so every
                // later use of data stays valid.
                data = inflated;
                chain = {"/DCTDecode"};
            }
        }

        // JPEG 2000 is tried before /BitsPerComponent is read, so such images need no
        // /BitsPerComponent.
        if (chain == std::vector<std::string>{"/JPXDecode"})
            return decodeJPEG2000(dict, data, *w, *h, graph);

        const auto bpc = intValue(fields.get("/BitsPerComponent"));
        const Json* cs = graph.resolve(fields.get("/ColorSpace"));
        // Indexed spaces are recognised on the resolved array; decodeIndexed does its own
        // bit-depth and filter checks.
        if (cs && cs->is_array() && cs->size() == 4 && isName(&(*cs)[0], "/Indexed"))
            return decodeIndexed(dict, *cs, data, *w, *h, chain, bpc, graph, palettes);

        if (bpc != 8 && bpc != 16)
            return std::nullopt;
        // CMYK counts here, so raw four-component samples are accepted; only the JPEG branch below
        // excludes n == 4.
        const auto n = components(fields.get("/ColorSpace"), graph, true);
        if (!n)
            return std::nullopt;
        if (chain.empty())
            return decodeRaw(data, *w, *h, *n, *bpc);
        if (chain == std::vector<std::string>{"/DCTDecode"} && *n != 4) {
            if (bpc != 8)
                return std::nullopt;
            return decodeJPEG(data, *w, *h, *n);
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The picture of unfiltered 8-bit samples that are exactly as long as the picture needs: the
// samples `decode` would copy whole, taken over instead of copied.
struct Layout {
    std::int64_t width = 0, height = 0, components = 0;
};

// The size of samples taken as the picture's own, as they stand: 8-bit, no filter left, neither
// a stencil mask nor indexed, its samples within the memory bound.
std::optional<Layout> plainLayout(const Json& dict, const PDFObjectGraph& graph) {
    const PDFDictionary fields(&dict);
    if (!dict.is_object() || fields.boolean("/ImageMask") ||
        !filters(fields.get("/Filter")).empty())
        return std::nullopt;
    const auto w = intValue(fields.get("/Width"));
    const auto h = intValue(fields.get("/Height"));
    const Json* cs = graph.resolve(fields.get("/ColorSpace"));
    if (!w || !h || *w < 1 || *h < 1 || intValue(fields.get("/BitsPerComponent")) != 8 ||
        (cs && cs->is_array() && cs->size() == 4 && isName(&(*cs)[0], "/Indexed")))
        return std::nullopt;
    const auto n = components(fields.get("/ColorSpace"), graph, true);
    if (!n || !fitsInMemory({*w, *h, *n}))
        return std::nullopt;
    return Layout{*w, *h, *n};
}

// Uses the decoded bytes themselves as the picture when their length is exactly w*h*n per
// plainLayout. On success data is moved from; on failure it is left untouched for the caller's
// fallback.
std::optional<Decoded> takeSamples(const Json& dict, Bytes& data, const PDFObjectGraph& graph) {
    const auto layout = plainLayout(dict, graph);
    if (!layout || product({layout->width, layout->height, layout->components}) != data.size())
        return std::nullopt;
    return Decoded{PixelImage{layout->width, layout->height, layout->components, 8, std::move(data)},
                   std::nullopt};
}

// The dictionary that describes a stored JPEG's decoded samples.
Json withoutFilter(const Json& dict) {
    // Works on a copy; a non-object dictionary is returned unchanged.
    Json decoded = dict;
    if (decoded.is_object()) {
        decoded.erase("/Filter");
        decoded.erase("/DecodeParms");
    }
    return decoded;
}

} // namespace

// Maps the data file and decodes from its bytes; the mapping stays open for the whole call,
// because decodeData reads the span in place.
std::optional<Decoded> decode(const Json& dict, const std::filesystem::path& dataURL,
                              const PDFObjectGraph& graph, const Palettes& palettes) {
    const auto file = MappedFile::open(dataURL);
    if (!file)
        return std::nullopt;
    return decodeData(dict, file->bytes(), graph, palettes);
}

std::optional<Decoded> decode(const Json& dict, std::span<const std::uint8_t> data,
                              const PDFObjectGraph& graph, const PaletteData& palettes) {
    return decodeData(dict, data, graph, palettes);
}

std::optional<Decoded> decode(const StreamData& stream, const PDFObjectGraph& graph,
                              const PaletteData& palettes) {
    // Streams not held as a stored JPEG go straight to the general path.
    if (!stream.storedJPEG)
        return decode(stream.dict, stream.bytes, graph, palettes);
    try {
        // A JPEG that qpdf could not decode reaches the decoder as stored, filter and all.
        const auto header = JPEGDecode::readHeader(stream.bytes);
        if (!header)
            return decode(stream.dict, stream.bytes, graph, palettes);
        // The header's sample size is checked first, so an oversized JPEG is refused without
        // decoding instead of falling back.
        const auto size = header->sampleBytes();
        if (!size || *size > maxDecodedImageBytes)
            return std::nullopt;
        auto samples = JPEGDecode::decode(stream.bytes, maxDecodedImageBytes);
        // A failed decode falls back to the general path, which sees the stored bytes with their
        // filter still named.
        if (!samples)
            return decode(stream.dict, stream.bytes, graph, palettes);
        // The decoded samples are described by the dictionary with its filters removed.
        // takeSamples moves them in when the sizes match exactly; otherwise decode runs on them as
        // unfiltered data, for instance for an indexed colour space that plainLayout refuses.
        const Json decoded = withoutFilter(stream.dict);
        if (auto taken = takeSamples(decoded, *samples, graph))
            return taken;
        return decode(decoded, *samples, graph, palettes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Scales a stored JPEG to newLength(w) by newLength(h) with Lanczos filtering, taking rows from a
// JPEGDecode::RowReader as the scaler asks for them. The dictionary must pass plainLayout once its
// filters are removed, and the JPEG header must agree with its width, height and component count
// of 1, 3 or 4.
std::optional<Decoded> decodeResampled(const StreamData& stream, const PDFObjectGraph& graph,
                                       const std::function<std::int64_t(std::int64_t)>& newLength) {
    if (!stream.storedJPEG)
        return std::nullopt;
    try {
        const auto layout = plainLayout(withoutFilter(stream.dict), graph);
        if (!layout)
            return std::nullopt;
        const auto [w, h, n] = *layout;
        const std::int64_t newWidth = newLength(w), newHeight = newLength(h);
        auto reader = JPEGDecode::RowReader::open(stream.bytes, maxDecodedImageBytes,
                                                  LanczosReduction::window(h, newHeight));
        if (!reader || reader->header().width != w || reader->header().height != h ||
            reader->header().components != n || (n != 1 && n != 3 && n != 4))
            return std::nullopt;
        auto samples = ImageScale::lanczos3(
            [&reader](std::int64_t index) { return reader->row(index); }, w, h, int(n), newWidth,
            newHeight);
        // The result counts only if the reader also finishes without error after scaling.
        if (!samples || !reader->finish())
            return std::nullopt;
        return Decoded{PixelImage{newWidth, newHeight, n, 8, std::move(*samples)}, std::nullopt};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Filter names from a single name or an array; non-string array elements are skipped and a null
// value gives an empty chain.
std::vector<std::string> filters(const Json* value) {
    std::vector<std::string> names;
    if (!value)
        return names;
    if (value->is_string()) {
        names.push_back(value->get<std::string>());
    } else if (value->is_array()) {
        for (const Json& element : *value) {
            if (element.is_string())
                names.push_back(element.get<std::string>());
        }
    }
    return names;
}

// Booleans count as 1 or 0; everything else goes through integerOf.
std::optional<std::int64_t> intValue(const Json* value) {
    if (value && value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return integerOf(value);
}

// Colour component count for a colour space: device and calibrated names or arrays, or an
// /ICCBased profile's /N. CMYK, whether named or given as /N 4, counts only with allowCMYK; any
// other space, including /Indexed, gives nullopt.
std::optional<std::int64_t> components(const Json* of, const PDFObjectGraph& graph,
                                       bool allowCMYK) {
    const Json* value = graph.resolve(of);
    if (!value)
        return std::nullopt;
    if (value->is_string()) {
        const auto& name = value->get_ref<const std::string&>();
        if (name == "/DeviceRGB" || name == "/CalRGB")
            return 3;
        if (name == "/DeviceGray" || name == "/CalGray")
            return 1;
        if (name == "/DeviceCMYK" && allowCMYK)
            return 4;
        return std::nullopt;
    }
    if (!value->is_array() || value->empty() || !(*value)[0].is_string())
        return std::nullopt;
    const auto& family = (*value)[0].get_ref<const std::string&>();
    if (family == "/ICCBased") {
        if (value->size() < 2)
            return std::nullopt;
        const Json* profile = graph.resolve(&(*value)[1]);
        const auto n = profile ? intValue(PDFDictionary(&*profile).get("/N")) : std::nullopt;
        if (n == 1 || n == 3 || (n == 4 && allowCMYK))
            return n;
        return std::nullopt;
    }
    if (family == "/CalRGB")
        return 3;
    if (family == "/CalGray")
        return 1;
    return std::nullopt;
}

// The reference string of an /Indexed space's lookup when that lookup is a stream reference, or
// nullopt for inline lookups and for other spaces.
std::optional<std::string> paletteStreamRef(const Json* value, const PDFObjectGraph& graph) {
    const Json* cs = graph.resolve(value);
    if (!cs || !cs->is_array() || cs->size() != 4 || !isName(&(*cs)[0], "/Indexed") ||
        !PDFObjectGraph::isRef(&(*cs)[3]))
        return std::nullopt;
    return (*cs)[3].get<std::string>();
}

// File-backed variant: the reference names a file in palettes, which is mapped and then copied
// when it is no larger than maxPaletteFileBytes.
std::optional<Bytes> palette(const Json* lookup, const PDFObjectGraph&, const Palettes& palettes) {
    return lookupBytes(lookup, [&](const std::string& ref) -> std::optional<Bytes> {
        const auto entry = palettes.find(ref);
        if (entry == palettes.end())
            return std::nullopt;
        const auto file = MappedFile::open(entry->second);
        if (!file || file->bytes().size() > maxPaletteFileBytes)
            return std::nullopt;
        return Bytes(file->bytes().begin(), file->bytes().end());
    });
}

// Expects a zlib-wrapped stream: the low nibble of the first byte must be 8, naming deflate, and
// the two header bytes are skipped before decompressing with maxOutput as the limit. Input shorter
// than 7 bytes is refused.
std::optional<Bytes> inflate(std::span<const std::uint8_t> data, std::size_t maxOutput) {
    if (data.size() < 7 || (data[0] & 0x0F) != 8)
        return std::nullopt;
    return Deflate::decompress(data.subspan(2), maxOutput);
}

// True when the parameters leave the data unpredicted: no parameters, a non-object, or /Predictor
// absent, non-numeric or 1. For an array of parameters, only the first entry is read.
bool plainFlate(const Json* decodeParms) {
    const Json* parms = decodeParms;
    if (parms && parms->is_array() && !parms->empty())
        parms = &(*parms)[0];
    if (!parms || !parms->is_object())
        return true;
    const Json* predictor = PDFDictionary(&*parms).get("/Predictor");
    return !predictor || !predictor->is_number() || predictor->get<double>() == 1;
}

// Splits a decoded picture into colour samples and, when present and not fully opaque, an alpha
// plane. n must equal the picture's colour components and be 1 or 3, grey with alpha is refused,
// and the sample buffer must be exactly width*height*bands*bytes long.
std::optional<Pixels> pixels(const DecodedImage& of, std::int64_t n, bool allowSixteenBits) {
    if (of.colorComponents < 1 || n != of.colorComponents || (n != 1 && n != 3))
        return std::nullopt;
    if (n == 1 && of.hasAlpha)
        return std::nullopt;
    if (of.bitsPerComponent != 8 && of.bitsPerComponent != 16)
        return std::nullopt;
    const auto bands = static_cast<std::size_t>(of.bands());
    const auto inBytes = static_cast<std::size_t>(of.bytesPerSample());
    const auto pixelCount = product({of.width, of.height});
    if (!pixelCount || *pixelCount == 0 ||
        product({of.width, of.height, std::int64_t(bands), std::int64_t(inBytes)}) !=
            of.samples.size())
        return std::nullopt;
    // 16-bit samples stay 16-bit only with allowSixteenBits; otherwise they are reduced to 8 bits.
    const bool sixteen = allowSixteenBits && of.bitsPerComponent == 16;
    const std::size_t outBytes = sixteen ? 2 : 1;
    const auto colours = static_cast<std::size_t>(n);

    Pixels result;
    result.color = PixelImage{of.width, of.height, n, sixteen ? 16 : 8, {}};
    Bytes alpha;
    try {
        result.color.data.resize(*pixelCount * colours * outBytes);
        if (of.hasAlpha)
            alpha.resize(*pixelCount * outBytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // One sample into the output width: copied, or reduced to 8 bits with rounding.
    auto put = [&](const std::uint8_t* in, std::uint8_t* out) {
        if (inBytes == outBytes) {
            std::copy_n(in, outBytes, out);
        } else {
            // (v + 128) / 257 rounds to the nearest 8-bit value: 65535 gives 255 and 32896 gives
            // 128.
            const unsigned v = unsigned(in[0]) << 8 | in[1];
            *out = static_cast<std::uint8_t>((v + 128) / 257);
        }
    };
    const std::uint8_t* in = of.samples.data();
    std::uint8_t* colour = result.color.data.data();
    std::uint8_t* a = alpha.data();
    for (std::size_t p = 0; p < *pixelCount; ++p) {
        // Samples are interleaved with the colour samples first, followed by one alpha sample per
        // pixel when hasAlpha is set.
        for (std::size_t c = 0; c < colours; ++c, in += inBytes, colour += outBytes)
            put(in, colour);
        if (of.hasAlpha) {
            put(in, a);
            in += inBytes;
            a += outBytes;
        }
    }
    // An alpha plane that is 255 in every byte is dropped, so result.alpha is set only when some
    // pixel is not fully opaque.
    if (of.hasAlpha &&
        std::any_of(alpha.begin(), alpha.end(), [](std::uint8_t v) { return v != 255; }))
        result.alpha = std::move(alpha);
    return result;
}

} // namespace vellora::PDFImageCodec
