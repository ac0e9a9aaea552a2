// The update entries that put restored pictures into the PDF.

#include "engine/OriginalImageRestorer.h"
#include "engine/PDFDictionary.h"
#include "engine/PDFImageCodec.h"
#include "engine/WorkFolder.h"
#include "platform/ImageSource.h"

#include <string>
#include <string_view>

namespace vellora::OriginalImageRestorer {

namespace fs = std::filesystem;

namespace {

// Writes `bytes` to a new file "<prefix>-<UUID>.bin" in `work`; none when that fails.
std::optional<fs::path> writeDataFile(const fs::path& work, const char* prefix,
                                      std::span<const std::uint8_t> bytes) {
    // A filesystem error from writing turns into an empty result, so callers give up on this one
    // file instead of unwinding.
    try {
        return WorkFolder::writeNewFile(
            work, std::string(prefix) + "-", ".bin",
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

// The data file path is stored as text beside the dictionary, under "stream", in the form the
// update entries use.
Json streamEntry(Json dict, const fs::path& datafile) {
    return Json{{"stream", Json{{"dict", std::move(dict)}, {"datafile", datafile.string()}}}};
}

// The dictionary of a rewritten stream: its old keys without those that described the old data.
Json rewrittenDict(const Json& dict) {
    // A dictionary that is not an object starts an empty one, so the keys set afterwards always
    // land in an object.
    Json result = dict.is_object() ? dict : Json::object();
    result.erase("/Length");
    result.erase("/DecodeParms");
    return result;
}

// Only one component with gray or three with RGB match; any other pairing, CMYK included, keeps
// the JPEG from going in unchanged.
bool modelFits(ColorModel model, std::int64_t components) {
    return (components == 1 && model == ColorModel::gray) ||
           (components == 3 && model == ColorModel::rgb);
}

} // namespace

// Gives none for an empty profile, an sRGB or gray gamma 2.2 profile, or a failed write; the
// rewritten dictionary then keeps the target's old /ColorSpace. Each distinct profile, keyed by
// its bytes in iccObjects, becomes one stream object shared by every later picture that carries
// it.
std::optional<Json> UpdateBuilder::colorSpaceValue(std::span<const std::uint8_t> iccProfile,
                                                   std::int64_t components) {
    if (iccProfile.empty() || iccProfileIsSRGB(iccProfile) || iccProfileIsGrayGamma22(iccProfile))
        return std::nullopt;
    std::vector<std::uint8_t> key(iccProfile.begin(), iccProfile.end());
    if (const auto known = iccObjects.find(key); known != iccObjects.end())
        return Json::array({"/ICCBased", known->second});
    const auto file = writeDataFile(work, "profile", iccProfile);
    if (!file)
        return std::nullopt;
    // The object number is taken only after the write succeeded, so a failure uses none; with
    // nextObjectID at 41 the profile becomes "42 0 R" under the key "obj:42 0 R".
    ++nextObjectID;
    const std::string ref = PDFObjectRef(nextObjectID).text();
    // /Alternate is DeviceGray for one component and DeviceRGB for any other count.
    Json dict{{"/N", components}, {"/Alternate", components == 1 ? "/DeviceGray" : "/DeviceRGB"}};
    updates[objectKey(ref)] = streamEntry(std::move(dict), *file);
    iccObjects.emplace(std::move(key), ref);
    return Json::array({"/ICCBased", ref});
}

// Returns false without touching updates whenever a step fails, since every entry is stored only
// after the last check.
bool UpdateBuilder::replace(const Target& target, const Candidate& with) {
    const auto source = ImageSource::open(with.url);
    if (!source)
        return false;

    // An upright JPEG of the right colour model goes in as it is.
    if (with.isJPEG && with.orientation == 1) {
        const auto stored = source->properties(0);
        if (stored && stored->width > 0 && stored->height > 0 &&
            modelFits(stored->model, target.components)) {
            Json dict = rewrittenDict(target.dict);
            dict["/Filter"] = "/DCTDecode";
            dict["/Width"] = stored->width;
            dict["/Height"] = stored->height;
            if (auto space = colorSpaceValue(stored->iccProfile, target.components))
                dict["/ColorSpace"] = std::move(*space);
            // The candidate file itself, by absolute path, becomes the stream data.
            updates[objectKey(target.ref)] = streamEntry(std::move(dict), fs::absolute(with.url));
            return true;
        }
    }

    // A picture whose orientation is not 1 comes from the thumbnail call, sized to the larger of
    // the candidate's width and height.
    const auto picture = with.orientation == 1
                             ? source->image(0)
                             : source->thumbnail(0, std::max(with.width, with.height), true);
    // Lab and unknown spaces have no PDF counterpart here.
    if (!picture || (picture->model != ColorModel::gray && picture->model != ColorModel::rgb &&
                     picture->model != ColorModel::cmyk))
        return false;
    const auto samples = PDFImageCodec::pixels(*picture, target.components, true);
    if (!samples)
        return false;

    std::optional<std::pair<std::string, Json>> mask;
    // Transparency can only be carried into an /SMask reference the target already has, pointing
    // to a stream in the graph; without one the replacement is refused.
    if (samples->alpha) {
        const Json* maskRef = nullptr;
        if (auto it = target.dict.find("/SMask"); it != target.dict.end())
            maskRef = &*it;
        if (!PDFObjectGraph::isRef(maskRef) || !maskRef->is_string())
            return false;
        const Json* maskDict = graph.streamDict(maskRef->get<std::string>());
        if (!maskDict)
            return false;
        const auto packed = PDFImageCodec::flate(*samples->alpha);
        if (!packed)
            return false;
        const auto file = writeDataFile(work, "mask", *packed);
        if (!file)
            return false;
        // The old mask dictionary keeps its other keys, but /Decode and /Matte go too, so they are
        // not applied to the new samples.
        Json dict = rewrittenDict(*maskDict);
        dict["/Filter"] = "/FlateDecode";
        dict["/Width"] = samples->color.width;
        dict["/Height"] = samples->color.height;
        dict["/BitsPerComponent"] = samples->color.bitsPerComponent;
        dict["/ColorSpace"] = "/DeviceGray";
        dict.erase("/Decode");
        dict.erase("/Matte");
        // The mask entry waits here until the colour data is written, so a later failure leaves no
        // lone mask update.
        mask.emplace(maskRef->get<std::string>(), streamEntry(std::move(dict), *file));
    }

    const auto packed = PDFImageCodec::flate(samples->color.data);
    if (!packed)
        return false;
    const auto file = writeDataFile(work, "image", *packed);
    if (!file)
        return false;
    Json dict = rewrittenDict(target.dict);
    dict["/Filter"] = "/FlateDecode";
    dict["/Width"] = samples->color.width;
    dict["/Height"] = samples->color.height;
    dict["/BitsPerComponent"] = samples->color.bitsPerComponent;
    if (auto space = colorSpaceValue(picture->iccProfile, target.components))
        dict["/ColorSpace"] = std::move(*space);

    updates[objectKey(target.ref)] = streamEntry(std::move(dict), *file);
    if (mask)
        updates[objectKey(mask->first)] = std::move(mask->second);
    return true;
}

} // namespace vellora::OriginalImageRestorer
