/*
 * Reads a PDF's object map out of the JSON (version 2) that the qpdf tool writes, and answers
 * lookups on it. `load` runs qpdf into the work folder, and the constructors keep the "qpdf"
 * object map, the largest object number and the page references. `value`, `streamDict` and
 * `resolve` find entries through `objectKey`, and `pageResources` and `titleUpdate` build on them.
 * `dumpStreams` runs qpdf again in batches to write chosen streams to files and reads each batch
 * back through a second graph. `writeUpdate` writes entries back in the same JSON shape for qpdf
 * to apply.
 */
#include "engine/PDFObjectGraph.h"

#include "engine/PDFDictionary.h"
#include "engine/QPDFTool.h"
#include "engine/WorkFolder.h"
#include "model/ConversionError.h"
#include "platform/FileIO.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

namespace vellora {

namespace {

namespace fs = std::filesystem;

// The most objects one qpdf run is asked for; 450 references take three runs covering 0–199,
// 200–399 and 400–449.
constexpr std::size_t dumpBatchSize = 200;
// Bounds the /Parent steps in `pageResources`, so a page tree whose parents loop ends in null
// instead of walking forever.
constexpr int maxResourceWalk = 32;

ConversionError unexpectedStructure() {
    return ConversionError::pdfEngineOwn("Unexpected PDF structure.");
}

// Stream objects keep their dictionary under "stream" then "dict" rather than under "value".
const Json* streamDictOf(const Json* entry) {
    const PDFDictionary dict(PDFDictionary(PDFDictionary(entry).get("stream")).get("dict"));
    return dict.json();
}

} // namespace

// Asks qpdf only for the "qpdf" and "pages" keys, with no stream data, so the JSON holds the
// object structure but no stream bytes.
PDFObjectGraph PDFObjectGraph::load(const fs::path& pdf, const fs::path& work) {
    const fs::path json = WorkFolder::newFile(work, "graph-", ".json");
    FileIO::RemovedOnExit removal(json);
    QPDFTool::run({WorkFolder::absolute(pdf).string(), "--json=2", "--json-key=qpdf",
                   "--json-key=pages", "--json-stream-data=none", json.string()},
                  work);
    return PDFObjectGraph(json);
}

PDFObjectGraph::PDFObjectGraph(const fs::path& jsonFile)
    : PDFObjectGraph([&] {
          // The bytes go through `TextEncoding::validUTF8` before the JSON parser sees them.
          const std::string bytes =
              TextEncoding::validUTF8(FileIO::read(jsonFile, "Could not read the qpdf JSON"));
          return Json::parse(bytes.data(), bytes.data() + bytes.size());
      }()) {}

// The top level must be an object whose "qpdf" member is a two-element array of header and object
// map; any other shape throws the unexpected-structure error.
PDFObjectGraph::PDFObjectGraph(Json document) {
    if (!document.is_object())
        throw unexpectedStructure();
    const auto qpdf = document.find("qpdf");
    if (qpdf == document.end() || !qpdf->is_array() || qpdf->size() != 2)
        throw unexpectedStructure();
    Json& header = (*qpdf)[0];
    Json& map = (*qpdf)[1];
    if (!header.is_object() || !map.is_object())
        throw unexpectedStructure();

    const auto maxID = header.find("maxobjectid");
    // Uses the header's "maxobjectid" when it is a number; when `integerOf` yields none the
    // largest int64 is used, and without the field the key count stands in, e.g. 12 for a map of
    // 12 keys.
    maxObjectID_ = maxID != header.end() && maxID->is_number()
                       ? integerOf(&*maxID).value_or(std::numeric_limits<std::int64_t>::max())
                       : static_cast<std::int64_t>(map.size());
    objects_ = std::move(map);

    const auto pages = document.find("pages");
    // Page references are read only when every element of "pages" is an object; a page without a
    // string "object" is skipped, so later references move up one place.
    if (pages != document.end() && pages->is_array() &&
        std::all_of(pages->begin(), pages->end(), [](const Json& p) { return p.is_object(); })) {
        for (const Json& page : *pages) {
            const auto object = page.find("object");
            if (object != page.end() && object->is_string())
                pageRefs_.push_back(object->get<std::string>());
        }
    }
}

bool PDFObjectGraph::isRef(const Json* value) {
    return PDFObjectRef::of(value).has_value();
}

// Null when the object is absent; otherwise the entry's "value" member, which stream objects lack.
const Json* PDFObjectGraph::value(std::string_view ref) const {
    const auto it = objects_.find(objectKey(ref));
    if (it == objects_.end())
        return nullptr;
    return PDFDictionary(&*it).get("value");
}

const Json* PDFObjectGraph::streamDict(std::string_view ref) const {
    const auto it = objects_.find(objectKey(ref));
    if (it == objects_.end())
        return nullptr;
    return streamDictOf(&*it);
}

// Follows one reference only: a found value that is itself a reference string comes back
// unresolved, and a stream object yields its dictionary.
const Json* PDFObjectGraph::resolve(const Json* value) const {
    if (!isRef(value))
        return value;
    const std::string& ref = value->get_ref<const std::string&>();
    if (const Json* found = this->value(ref))
        return found;
    return streamDict(ref);
}

const Json* PDFObjectGraph::pageResources(std::string_view pageRef) const {
    // The page reference is wrapped as a JSON string so that the first `resolve` looks it up like
    // any other reference.
    const Json start = std::string(pageRef);
    const Json* node = &start;
    for (int visited = 0; visited < maxResourceWalk; ++visited) {
        const Json* dictionary = resolve(node);
        if (!dictionary || !dictionary->is_object())
            return nullptr;
        const PDFDictionary view(dictionary);
        // A page without /Resources takes its parent's, e.g. a page whose /Pages parent holds them
        // returns on the second step.
        if (const PDFDictionary resources = view.dictionary("/Resources", *this); resources.valid())
            return resources.json();
        node = view.get("/Parent");
        if (!node)
            return nullptr;
    }
    return nullptr;
}

// Visits only keys starting "obj:", so the trailer is skipped; the prefix is cut off, and sorting
// makes the order independent of the map's.
std::vector<std::string> PDFObjectGraph::imageRefs() const {
    std::vector<std::string> refs;
    if (!objects_.is_object())
        return refs;
    for (const auto& [key, entry] : objects_.items()) {
        if (key.size() < 4 || key.compare(0, 4, "obj:") != 0)
            continue;
        if (PDFDictionary(streamDictOf(&entry)).isName("/Subtype", "/Image"))
            refs.push_back(key.substr(4));
    }
    std::sort(refs.begin(), refs.end());
    return refs;
}

// Yields none unless the trailer's /Info refers to a dictionary whose /Title is a string
// containing the marker checked below.
std::optional<UpdateEntries> PDFObjectGraph::titleUpdate(std::string_view title) const {
    const auto trailer = objects_.find("trailer");
    if (trailer == objects_.end())
        return std::nullopt;
    const auto info = PDFDictionary(PDFDictionary(&*trailer).get("value")).reference("/Info");
    if (!info)
        return std::nullopt;
    const Json* dictionary = value(info->text());
    const Json* stored = PDFDictionary(dictionary).get("/Title");
    if (!stored || !stored->is_string() ||
        stored->get_ref<const std::string&>().find("(Vellora ") == std::string::npos)
        return std::nullopt;

    // Copies the whole dictionary because the entry replaces the object's value: other /Info
    // entries would otherwise be lost. The "u:" prefix is qpdf's mark for a Unicode text string.
    Json updated = *dictionary;
    updated["/Title"] = "u:" + std::string(title);
    UpdateEntries entries;
    entries.emplace(info->key(), Json{{"value", std::move(updated)}});
    return entries;
}

std::map<std::string, PDFObjectGraph::DumpedStream>
PDFObjectGraph::dumpStreams(const std::vector<std::string>& refs, const fs::path& pdf,
                            const fs::path& work, std::string_view decodeLevel) {
    // Each call dumps into a new folder, and each batch's stream files share the "s" prefix inside
    // it.
    const fs::path folder = WorkFolder::newFolder(work, "streams-");

    std::map<std::string, DumpedStream> dumped;
    for (std::size_t start = 0; start < refs.size(); start += dumpBatchSize) {
        const std::size_t end = std::min(refs.size(), start + dumpBatchSize);
        std::vector<std::string> args = {
            WorkFolder::absolute(pdf).string(),
            "--json=2",
            "--json-key=qpdf",
            "--json-stream-data=file",
            "--json-stream-prefix=" + (folder / "s").string(),
            "--decode-level=" + std::string(decodeLevel),
        };
        std::vector<std::string> batch;
        for (std::size_t i = start; i < end; ++i) {
            // Anything but a reference would widen the dump to the whole file.
            const auto ref = PDFObjectRef::parse(refs[i]);
            if (!ref)
                continue;
            args.push_back("--json-object=" + std::to_string(ref->number()) + "," +
                           std::to_string(ref->generation()));
            batch.push_back(refs[i]);
        }
        // A batch whose references all fail to parse runs nothing, since qpdf with no
        // --json-object would dump every object.
        if (batch.empty())
            continue;
        // The file is named by the batch's first index, e.g. dump-0.json and dump-200.json, so
        // batches never overwrite each other.
        const fs::path output = folder / ("dump-" + std::to_string(start) + ".json");
        args.push_back(output.string());
        QPDFTool::run(args, work);

        const PDFObjectGraph dump(output);
        // Results are keyed by the caller's reference text; references missing from the dump, or
        // lacking a data file name or a dictionary, are left out.
        for (const std::string& ref : batch) {
            const auto it = dump.objects_.find(objectKey(ref));
            if (it == dump.objects_.end())
                continue;
            const PDFDictionary stream{PDFDictionary(&*it).get("stream")};
            const Json* dataFile = stream.get("datafile");
            const Json* dictionary = streamDictOf(&*it);
            if (!dataFile || !dataFile->is_string() || !dictionary)
                continue;
            dumped[ref] = DumpedStream{fs::path(dataFile->get<std::string>()), *dictionary};
        }
    }
    return dumped;
}

// Writes the same two-element "qpdf" array the constructor reads, with the update entries as the
// object map and `maxObjectID` in the header.
void PDFObjectGraph::writeUpdate(const UpdateEntries& updates, std::int64_t maxObjectID,
                                 const fs::path& destination) {
    Json entries = Json::object();
    for (const auto& [key, entry] : updates)
        entries[key] = entry;
    const Json header = {{"jsonversion", 2},
                         {"pushedinheritedpageresources", false},
                         {"calledgetallpages", false},
                         {"maxobjectid", maxObjectID}};
    const Json document = {{"qpdf", Json::array({header, std::move(entries)})}};
    // Texts from outside (a title taken from a file name) need not be UTF-8; qpdf gets U+FFFD.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    FileIO::write(destination, text, "Could not write the qpdf update");
}

} // namespace vellora
