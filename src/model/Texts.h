#pragma once

#include "model/LocalText.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace vellora {

// The process-wide interface language and the application name inserted into messages.
namespace Lang {
extern std::atomic<bool> arabic; // relaxed loads and stores are enough
extern std::string appName;      // written once at start-up, before any worker exists

} // namespace Lang

// One value for a printf placeholder: "%@" takes text, "%d" a whole number, "%.1f" a real.
class TextArg {
public:
    TextArg(std::string_view text) : value_(std::string(text)) {}
    TextArg(const std::string& text) : value_(text) {}
    TextArg(const char* text) : value_(std::string(text)) {}
    template <std::integral I> TextArg(I number) : value_(static_cast<std::int64_t>(number)) {}
    template <std::floating_point F> TextArg(F number) : value_(static_cast<double>(number)) {}

    const std::variant<std::string, std::int64_t, double>& value() const { return value_; }

private:
    std::variant<std::string, std::int64_t, double> value_;
};

// The English-to-Arabic texts, keyed by the exact English text. Built once, on first use.
const std::unordered_map<std::string_view, std::string_view>& arabicTable();

// The text of an English key in the current language, with its placeholders filled.
std::string translate(std::string_view key, std::span<const TextArg> args);

template <class... Args> std::string T(std::string_view key, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return translate(key, {});
    } else {
        const TextArg values[] = {TextArg(args)...};
        return translate(key, values);
    }
}

std::string pagesPhrase(std::int64_t count);
std::string picturesPhrase(std::int64_t count);
std::string filesPhrase(std::int64_t count);
std::string listComma();

} // namespace vellora
