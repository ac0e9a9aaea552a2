#pragma once

#include "engine/PDFImageCodec.h"
#include "engine/PDFObjectGraph.h"
#include "engine/PDFPictureSource.h"
#include "platform/ImageSource.h"
#include "platform/JPEGDecode.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellora::test {

// Every picture of a PDF decoded from qpdf's dump at level "all" and from PDFPictureSource.
struct PictureComparison {
    int pictures = 0;
    int decoded = 0;
    int decodedInProcess = 0; // stored JPEGs decoded here
    std::vector<std::string> differences;
};

inline bool sameDecoding(const std::optional<PDFImageCodec::Decoded>& a,
                         const std::optional<PDFImageCodec::Decoded>& b) {
    if (!a || !b)
        return !a && !b;
    return a->image == b->image && a->colorSpace == b->colorSpace;
}

// Compares the two decodings of every picture of `pdf`, whose graph is `graph`; `dumped` sees
// the decoding of the dump of each picture (none when the codec refused it). Throws when qpdf
// cannot dump the file.
inline PictureComparison comparePictures(
    const std::filesystem::path& pdf, const PDFObjectGraph& graph,
    const std::filesystem::path& work,
    const std::function<void(const std::string&, const std::optional<PDFImageCodec::Decoded>&)>&
        dumped = {}) {
    PictureComparison result;
    const std::vector<std::string> refs = graph.imageRefs();
    std::set<std::string> paletteRefs;
    for (const auto& ref : refs) {
        const Json* dict = graph.streamDict(ref);
        const Json* cs = dict && dict->contains("/ColorSpace") ? &(*dict)["/ColorSpace"] : nullptr;
        if (const auto palette = PDFImageCodec::paletteStreamRef(cs, graph))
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
    const std::string name = pdf.filename().string();
    for (const auto& ref : refs) {
        const Json* dict = graph.streamDict(ref);
        if (!dict)
            continue;
        ++result.pictures;
        const auto dump = dumps.find(ref);
        const auto before =
            dump == dumps.end()
                ? std::nullopt
                : PDFImageCodec::decode(dump->second.dict, dump->second.data, graph, palettes);
        if (dumped && dump != dumps.end())
            dumped(ref, before);
        const auto stream = source.picture(ref, *dict);
        const auto after =
            stream ? PDFImageCodec::decode(*stream, graph, source.palettes()) : std::nullopt;
        if (!sameDecoding(before, after)) {
            result.differences.push_back(name + " " + ref);
            continue;
        }
        result.decoded += after ? 1 : 0;
        // A stored JPEG that qpdf decoded: the samples themselves are the dump's, byte for byte.
        if (stream && stream->storedJPEG && dump != dumps.end() &&
            !dump->second.dict.contains("/Filter")) {
            const auto samples = JPEGDecode::decode(stream->bytes, maxDecodedImageBytes);
            if (!samples ||
                std::string(samples->begin(), samples->end()) != readFile(dump->second.data))
                result.differences.push_back(name + " " + ref + " samples");
            else
                ++result.decodedInProcess;
        }
    }
    return result;
}

} // namespace vellora::test
