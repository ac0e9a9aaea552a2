#include "model/FileSize.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>

namespace vellora::FileSize {

namespace fs = std::filesystem;

namespace {

std::int64_t treeBytes(const fs::path& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        return 0;
    }
    std::int64_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end;) {
        std::error_code itemError;
        if (it->is_regular_file(itemError) && !it->is_symlink(itemError)) {
            const auto size = it->file_size(itemError);
            if (!itemError) {
                total += static_cast<std::int64_t>(size);
            }
        }
        it.increment(ec);
        if (ec) {
            break; // what was counted before the failure stands
        }
    }
    return total;
}

// The size of what the path leads to: a source reached through a link is its target.
std::int64_t itemBytes(const fs::path& location) {
    struct stat info {};
    if (::stat(location.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

struct LocaleFree {
    void operator()(locale_t locale) const { freelocale(locale); }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

// The environment's locale (not the interface language); POSIX when the environment names a
// locale that is not installed.
LocaleHandle systemLocale() {
    if (locale_t locale = newlocale(LC_ALL_MASK, "", nullptr)) {
        return LocaleHandle(locale);
    }
    return LocaleHandle(newlocale(LC_ALL_MASK, "C", nullptr));
}

// Makes a locale current on this thread only, for the C library's number formatting.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
    ~ThreadLocale() { uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

// value rounded to at most `digits` fraction digits, trailing zeros dropped, written with the
// locale's decimal separator and its own digits where it has them.
std::string number(double value, int digits, locale_t locale) {
    auto scaled = static_cast<std::int64_t>(std::llround(value * std::pow(10.0, digits)));
    while (digits > 0 && scaled % 10 == 0) {
        scaled /= 10;
        --digits;
    }
    const double shown = static_cast<double>(scaled) / std::pow(10.0, digits);
    std::array<char, 128> buffer{};
    const ThreadLocale current(locale);
    // The "I" flag asks glibc for the locale's own output digits.
    const int length = std::snprintf(buffer.data(), buffer.size(), "%I.*f", digits, shown);
    if (length < 0) {
        return {};
    }
    return std::string(buffer.data(), std::min<std::size_t>(length, buffer.size() - 1));
}

struct Unit {
    const char* name;
    int fractionDigits;
};

constexpr std::array<Unit, 6> units{{
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

} // namespace

std::int64_t bytes(const fs::path& location) {
    std::error_code ec;
    const auto status = fs::status(location, ec); // a link at the path is followed here
    if (ec || !fs::exists(status)) {
        return 0;
    }
    if (fs::is_directory(status)) {
        return treeBytes(location);
    }
    return itemBytes(location);
}

std::string format(std::int64_t byteCount) {
    const LocaleHandle owned = systemLocale();
    const locale_t locale = owned ? owned.get() : LC_GLOBAL_LOCALE;
    const double magnitude = std::fabs(static_cast<double>(byteCount));
    const std::string sign = byteCount < 0 ? "-" : "";
    if (magnitude < 1000) {
        return sign + number(magnitude, 0, locale) + (magnitude == 1 ? " byte" : " bytes");
    }
    double scaled = magnitude;
    for (std::size_t i = 0; i < units.size(); ++i) {
        scaled /= 1000;
        const double step = std::pow(10.0, units[i].fractionDigits);
        const double rounded = std::round(scaled * step) / step;
        // 999,999 bytes is shown as 1 MB rather than 1000 KB.
        if (rounded < 1000 || i + 1 == units.size()) {
            return sign + number(rounded, units[i].fractionDigits, locale) + " " + units[i].name;
        }
    }
    return {};
}

} // namespace vellora::FileSize
