#pragma once
// Small text operations on file names, the same wherever a name is read.
#include <filesystem>
#include <string>

namespace vellora::FileNames {

// `text` with A to Z lowered and every other byte, UTF-8 included, as it is: extensions are
// compared this way whatever the locale.
std::string asciiLowercased(std::string text);

// The extension of the last component without its dot, in its own case; empty when there is
// none. Trailing separators are ignored, so a package folder given as "Deck.key/" is still
// named by its extension.
std::string extensionAsWritten(const std::filesystem::path& location);

} // namespace vellora::FileNames
