/*
 * Byte-level name helpers that lower only ASCII letters, so results do not depend on the locale,
 * and that take an extension from the last path component even when the path ends in separators.
 */
#include "model/FileNames.h"

namespace vellora::FileNames {

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string extensionAsWritten(const std::filesystem::path& location) {
    std::string text = location.generic_string();
    // "Deck.key/" becomes "Deck.key", giving "key". The size check keeps a lone "/" intact.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::string extension = std::filesystem::path(text).filename().extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

} // namespace vellora::FileNames
