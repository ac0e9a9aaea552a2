#include "model/Texts.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>

namespace vellora {

namespace Lang {
std::atomic<bool> arabic{false};
std::string appName = "Vellora";
} // namespace Lang

namespace {

// Numbers are written by hand so the process locale never changes digits or separators.
void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendFixed1(std::string& out, double value) {
    char buffer[400]; // wide enough for the largest finite double in fixed notation
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    out.append(buffer, result.ptr);
}

enum class Placeholder { text, whole, real };

// An argument as its placeholder asks; a value of another kind is written as it naturally reads.
void appendArgument(std::string& out, const TextArg& arg, Placeholder placeholder) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                if (placeholder == Placeholder::real)
                    appendFixed1(out, static_cast<double>(v));
                else
                    appendInteger(out, v);
            } else if (placeholder == Placeholder::whole && std::isfinite(v) &&
                       std::fabs(v) < 9.2e18) {
                appendInteger(out, static_cast<std::int64_t>(v));
            } else {
                appendFixed1(out, v);
            }
        },
        arg.value());
}

// Fills "%@", "%d" and "%.1f" with the arguments in order. Any other "%" sequence, and a
// placeholder left without an argument, is copied as it stands.
std::string format(std::string_view text, std::span<const TextArg> args) {
    std::string out;
    out.reserve(text.size() + 16 * args.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t percent = text.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, percent - i));
        std::string_view rest = text.substr(percent);
        if (rest.starts_with("%%")) {
            out += '%';
            i = percent + 2;
            continue;
        }
        std::size_t length = 0;
        std::optional<Placeholder> placeholder;
        if (rest.starts_with("%@")) {
            length = 2;
            placeholder = Placeholder::text;
        } else if (rest.starts_with("%d")) {
            length = 2;
            placeholder = Placeholder::whole;
        } else if (rest.starts_with("%.1f")) {
            length = 4;
            placeholder = Placeholder::real;
        }
        if (!placeholder || next >= args.size()) {
            out += '%';
            i = percent + 1;
            continue;
        }
        appendArgument(out, args[next++], *placeholder);
        i = percent + length;
    }
    return out;
}

std::string countPhrase(std::int64_t count, std::string_view noun) {
    std::string out;
    appendInteger(out, count);
    out += ' ';
    out += noun;
    return out;
}

} // namespace

std::string translate(std::string_view key, std::span<const TextArg> args) {
    std::string_view text = key;
    if (Lang::arabicHere()) {
        const auto& table = arabicTable();
        if (auto found = table.find(key); found != table.end()) {
            text = found->second;
        }
    }
    if (args.empty()) {
        return std::string(text);
    }
    return format(text, args);
}

namespace {

// The words of one count phrase. Arabic has its own forms for none (files only), one and two,
// a plural for three to ten and a singular tamyiz for every other count.
struct CountWords {
    std::string_view one, other;
    std::optional<std::string_view> arabicNone;
    std::string_view arabicOne, arabicTwo, arabicFew, arabicMany;
};

std::string countPhrase(std::int64_t count, const CountWords& words) {
    if (!Lang::arabicHere())
        return countPhrase(count, count == 1 ? words.one : words.other);
    if (count == 0 && words.arabicNone)
        return std::string(*words.arabicNone);
    if (count == 2)
        return std::string(words.arabicTwo);
    if (count == 1)
        return std::string(words.arabicOne);
    return countPhrase(count, count >= 3 && count <= 10 ? words.arabicFew : words.arabicMany);
}

} // namespace

std::string pagesPhrase(std::int64_t count) {
    static constexpr CountWords words{"page",   "pages", std::nullopt, "صفحة واحدة",
                                      "صفحتين", "صفحات", "صفحة"};
    return countPhrase(count, words);
}

std::string picturesPhrase(std::int64_t count) {
    static constexpr CountWords words{"picture", "pictures", std::nullopt, "صورة واحدة",
                                      "صورتان",  "صور",      "صورة"};
    return countPhrase(count, words);
}

std::string filesPhrase(std::int64_t count) {
    static constexpr CountWords words{"file",  "files", "لا ملفات", "ملف واحد",
                                      "ملفان", "ملفات", "ملفًا"};
    return countPhrase(count, words);
}

std::string listComma() {
    return Lang::arabicHere() ? "\u060C " : ", ";
}

} // namespace vellora
