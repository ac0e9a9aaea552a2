#include "model/FileSize.h"

#include <array>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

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

// The size attribute of the item itself, not of a link's target.
std::int64_t itemBytes(const fs::path& location) {
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

// The environment's locale; the classic one when the environment names a locale that is not
// installed.
std::locale systemLocale() {
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

// value with at most `digits` fraction digits, trailing zeros dropped, in the given locale.
std::string number(double value, int digits, const std::locale& locale) {
    std::ostringstream out;
    out.imbue(locale);
    out << std::fixed << std::setprecision(digits) << value;
    std::string text = out.str();
    if (digits > 0) {
        const char point = std::use_facet<std::numpunct<char>>(locale).decimal_point();
        const auto pos = text.rfind(point);
        if (pos != std::string::npos) {
            auto last = text.find_last_not_of('0');
            if (last == pos) {
                --last;
            }
            text.erase(last + 1);
        }
    }
    return text;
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
    const std::locale locale = systemLocale();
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
