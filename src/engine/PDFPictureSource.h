#pragma once

#include "engine/PDFImageCodec.h"
#include "engine/PDFObjectGraph.h"
#include "platform/PDFStreamReader.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellora {

// The data of the pictures and lookup streams of one PDF as the picture decoder needs it, read one
// stream at a time into memory with libqpdf: nothing decoded is written to disk. The samples that
// come out of decoding are those of qpdf's dump at decode level "all". When the library cannot
// open the file, the data comes from that dump instead. Not for concurrent use.
class PDFPictureSource final {
public:
    // Reads the lookup streams `paletteRefs` at once; `pictureRefs` matter only for the dump.
    // Throws only the errors of the dump (qpdf, files).
    PDFPictureSource(const std::filesystem::path& pdf, const std::filesystem::path& work,
                     const std::vector<std::string>& pictureRefs,
                     const std::set<std::string>& paletteRefs);

    const PDFImageCodec::PaletteData& palettes() const { return palettes_; }

    // The data of the picture `ref` whose dictionary in the object graph is `dict`: a JPEG whose
    // only filter is /DCTDecode as stored, for the decoder to decode; any other picture decoded as
    // far as qpdf's level "all" goes, with the dictionary describing it. None when unreadable,
    // and for a picture, or a JPEG inside it, that states a size past the decoding bound: such
    // data is refused before anything decodes it.
    std::optional<PDFImageCodec::StreamData> picture(const std::string& ref,
                                                     const Json& dict) const;

private:
    // False when the JPEG inside the Flate data of `ref` states more samples than decoding takes.
    bool jpegWithinBound(const std::string& ref, const Json& dict) const;
    // The stream's data as stored, not decoded.
    std::optional<PDFStreamReader::Data> stored(const std::string& ref) const;
    std::optional<PDFStreamReader::Data>
    read(const std::string& ref, PDFStreamReader::DecodeLevel level, std::uint64_t keep) const;

    std::optional<PDFStreamReader> reader_;
    std::map<std::string, PDFObjectGraph::DumpedStream> dumps_;
    PDFImageCodec::PaletteData palettes_;
};

} // namespace vellora
