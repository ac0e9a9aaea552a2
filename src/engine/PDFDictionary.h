#pragma once

#include "engine/PDFObjectGraph.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// An indirect reference: object and generation numbers, written "N G R" in qpdf's JSON and
// keyed "obj:N G R" in its object map.
class PDFObjectRef final {
public:
    explicit PDFObjectRef(std::int64_t number, std::int64_t generation = 0)
        : number_(number), generation_(generation) {}

    // "N G R" as qpdf writes it; none for anything else.
    static std::optional<PDFObjectRef> parse(std::string_view text);
    static std::optional<PDFObjectRef> of(const Json* value);

    std::int64_t number() const { return number_; }
    std::int64_t generation() const { return generation_; }
    std::string text() const;
    std::string key() const;

    friend bool operator==(const PDFObjectRef&, const PDFObjectRef&) = default;

private:
    std::int64_t number_;
    std::int64_t generation_;
};

// The object-map key of a reference held as text.
std::string objectKey(std::string_view refText);

// A number's integer part (toward zero), or none for other values and numbers beyond 64 bits.
std::optional<std::int64_t> integerOf(const Json* value);

// Typed reads from one dictionary of qpdf's JSON. A missing or non-dictionary value reads as
// an empty dictionary. Reads take the stored value as it stands; `resolved` and `dictionary`
// follow a reference through the graph.
class PDFDictionary final {
public:
    explicit PDFDictionary(const Json* dictionary)
        : dictionary_(dictionary && dictionary->is_object() ? dictionary : nullptr) {}

    bool valid() const { return dictionary_ != nullptr; }
    const Json* json() const { return dictionary_; }
    const Json* get(const char* key) const;
    bool has(const char* key) const { return get(key) != nullptr; }

    std::optional<std::string> name(const char* key) const;
    bool isName(const char* key, std::string_view name) const;
    std::optional<std::int64_t> integer(const char* key) const;
    std::optional<double> number(const char* key) const;
    // true, or a non-zero number; everything else is false.
    bool boolean(const char* key) const;
    std::optional<PDFObjectRef> reference(const char* key) const;
    const Json* array(const char* key) const;

    const Json* resolved(const char* key, const PDFObjectGraph& graph) const;
    PDFDictionary dictionary(const char* key, const PDFObjectGraph& graph) const {
        return PDFDictionary(resolved(key, graph));
    }

private:
    const Json* dictionary_;
};

} // namespace vellora
