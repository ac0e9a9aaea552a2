/*
 * Turns ExportSettings into JSON and back. encodeObject writes every field in declaration order
 * and serves both toJSON and encode. fromJSON reads each key through small typed readers, so a
 * missing key or a wrong type raises an nlohmann exception that names the key. decode parses the
 * text and then goes through fromJSON. to_json and from_json route the library's implicit
 * conversions through the same two methods, so both ways of converting give identical results.
 */
#include "model/ExportSettings.h"

namespace vellora {

namespace {

const Json& member(const Json& object, const char* key) {
    // at() throws out_of_range for a missing key.
    return object.at(key);
}

// Raises type_error 302 with a message naming the key, the expected kind and the library's name
// for the actual type. The offending value is handed to the library as context.
[[noreturn]] void wrongType(const Json& value, const char* key, const char* expected) {
    throw Json::type_error::create(
        302, std::string("\"") + key + "\" must be " + expected + ", not " + value.type_name(),
        &value);
}

// Accepts every JSON number kind: signed, unsigned and floating.
double realField(const Json& object, const char* key) {
    const Json& value = member(object, key);
    // Checked here because the library would also turn a Boolean into a number.
    if (!value.is_number()) {
        wrongType(value, key, "a number");
    }
    // An integer is accepted here and widened, so a stored 150 reads back as 150.0.
    return value.get<double>();
}

bool boolField(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_boolean()) {
        wrongType(value, key, "a Boolean");
    }
    return value.get<bool>();
}

std::string textField(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) {
        wrongType(value, key, "a string");
    }
    return value.get<std::string>();
}

// Reads an enumeration stored as its raw text. The text must be a string that fromRawValue<E>
// recognises; any other string raises other_error 501, quoting both the key and the text.
template <class E> E enumField(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) {
        wrongType(value, key, "a string");
    }
    // get_ref avoids copying the string and cannot throw here, because the string type was checked
    // above.
    const auto& text = value.get_ref<const std::string&>();
    if (auto parsed = fromRawValue<E>(text)) {
        return *parsed;
    }
    throw Json::other_error::create(
        501, std::string("\"") + key + "\" has no case named \"" + text + "\"", &value);
}

} // namespace

// Only the custom preset takes the user's PPI and quality. Three presets use their fixed values,
// and every other preset, the default high among them, yields no compression.
std::optional<ImageCompression> ExportSettings::effectiveCompression() const {
    switch (preset) {
    case QualityPreset::custom:
        return ImageCompression{customPPI, customQuality};
    case QualityPreset::balanced:
    case QualityPreset::screen:
    case QualityPreset::minimum:
        return fixedCompression(preset);
    default:
        return std::nullopt;
    }
}

namespace {

// Keys in field order; outputFolderPath only when it has a value.
template <class J> J encodeObject(const ExportSettings& s) {
    // Starting from an explicit object means the result is an object even before any key is set.
    J json = J::object();
    json["format"] = rawValue(s.format);
    json["preset"] = rawValue(s.preset);
    json["customPPI"] = s.customPPI;
    json["customQuality"] = s.customQuality;
    json["targetSizeMB"] = s.targetSizeMB;
    json["neverLarger"] = s.neverLarger;
    json["restoreOriginalImages"] = s.restoreOriginalImages;
    json["grayscale"] = s.grayscale;
    json["stripMetadata"] = s.stripMetadata;
    json["imageDPI"] = s.imageDPI;
    json["imageQuality"] = s.imageQuality;
    json["transparentBackground"] = s.transparentBackground;
    json["pageRange"] = s.pageRange;
    json["officeEngine"] = rawValue(s.officeEngine);
    json["saveNextToOriginal"] = s.saveNextToOriginal;
    // An empty optional writes no key at all, so decoding reads it back as empty and a round trip
    // keeps the settings equal.
    if (s.outputFolderPath) {
        json["outputFolderPath"] = *s.outputFolderPath;
    }
    json["fileSuffix"] = s.fileSuffix;
    json["existingFilePolicy"] = rawValue(s.existingFilePolicy);
    json["revealWhenDone"] = s.revealWhenDone;
    return json;
}

} // namespace

// nlohmann::json stores object keys sorted, so the insertion order is lost in this form; only
// encode keeps it.
Json ExportSettings::toJSON() const {
    return encodeObject<Json>(*this);
}

// ordered_json keeps insertion order. The dump is compact (no indent) and leaves non-ASCII
// unescaped. The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
std::string ExportSettings::encode() const {
    return encodeObject<nlohmann::ordered_json>(*this).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Every field except outputFolderPath is overwritten, so the defaults of `s` survive only for that
// optional. Keys are read in field order, so the first bad key in that order is the one reported.
ExportSettings ExportSettings::fromJSON(const Json& object) {
    if (!object.is_object()) {
        throw Json::type_error::create(
            302, std::string("settings must be an object, not ") + object.type_name(), &object);
    }
    ExportSettings s;
    s.format = enumField<OutputFormat>(object, "format");
    s.preset = enumField<QualityPreset>(object, "preset");
    s.customPPI = realField(object, "customPPI");
    s.customQuality = realField(object, "customQuality");
    s.targetSizeMB = realField(object, "targetSizeMB");
    s.neverLarger = boolField(object, "neverLarger");
    s.restoreOriginalImages = boolField(object, "restoreOriginalImages");
    s.grayscale = boolField(object, "grayscale");
    s.stripMetadata = boolField(object, "stripMetadata");
    s.imageDPI = realField(object, "imageDPI");
    s.imageQuality = realField(object, "imageQuality");
    s.transparentBackground = boolField(object, "transparentBackground");
    s.pageRange = textField(object, "pageRange");
    s.officeEngine = enumField<OfficeEngine>(object, "officeEngine");
    s.saveNextToOriginal = boolField(object, "saveNextToOriginal");
    // An absent key and null both leave the path empty. A string sets it, and anything else is a
    // type_error. Keys this method never looks up are simply ignored.
    if (auto it = object.find("outputFolderPath"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) {
            wrongType(*it, "outputFolderPath", "a string or null");
        }
        s.outputFolderPath = it->get<std::string>();
    }
    s.fileSuffix = textField(object, "fileSuffix");
    s.existingFilePolicy = enumField<ExistingFilePolicy>(object, "existingFilePolicy");
    s.revealWhenDone = boolField(object, "revealWhenDone");
    return s;
}

ExportSettings ExportSettings::decode(std::string_view text) {
    // Malformed text throws parse_error here, before any field is read.
    return fromJSON(Json::parse(text.begin(), text.end()));
}

// Hook found by argument-dependent lookup, so `Json j = settings` and `j.get<ExportSettings>()`
// use toJSON and fromJSON.
void to_json(Json& json, const ExportSettings& settings) {
    json = settings.toJSON();
}

void from_json(const Json& json, ExportSettings& settings) {
    settings = ExportSettings::fromJSON(json);
}

} // namespace vellora
