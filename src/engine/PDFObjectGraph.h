#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

using Json = nlohmann::json;

// Update entries: object-map key ("obj:" + reference) to the object's new qpdf JSON entry,
// {"value": ...} or {"stream": {"dict": ..., "datafile": ...}}.
using UpdateEntries = std::map<std::string, Json>;

// A PDF's objects as qpdf's JSON (version 2) gives them. Immutable after construction.
// Lookups return a pointer into the graph (or into the argument), null for none.
class PDFObjectGraph final {
public:
    struct DumpedStream {
        std::filesystem::path data; // the dumped stream data
        Json dict;                  // the stream dictionary as it describes that data
    };

    static PDFObjectGraph load(const std::filesystem::path& pdf, const std::filesystem::path& work);
    explicit PDFObjectGraph(const std::filesystem::path& jsonFile);
    explicit PDFObjectGraph(Json document); // the parsed top level of a qpdf JSON file

    static bool isRef(const Json* value);
    const Json* value(std::string_view ref) const;
    const Json* streamDict(std::string_view ref) const;
    const Json* resolve(const Json* value) const;
    const Json* pageResources(std::string_view pageRef) const;
    std::vector<std::string> imageRefs() const;
    std::optional<UpdateEntries> titleUpdate(std::string_view title) const;

    static std::map<std::string, DumpedStream> dumpStreams(const std::vector<std::string>& refs,
                                                           const std::filesystem::path& pdf,
                                                           const std::filesystem::path& work,
                                                           std::string_view decodeLevel);
    static void writeUpdate(const UpdateEntries& updates, std::int64_t maxObjectID,
                            const std::filesystem::path& destination);

    const Json& objects() const { return objects_; }
    const std::vector<std::string>& pageRefs() const { return pageRefs_; }
    std::int64_t maxObjectID() const { return maxObjectID_; }

private:
    Json objects_;
    std::vector<std::string> pageRefs_;
    std::int64_t maxObjectID_ = 0;
};

} // namespace vellora
