#pragma once
// The six Office and iWork applications that export documents.
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vellora {

enum class OfficeApp { powerpoint, word, excel, keynote, pages, numbers };

std::span<const OfficeApp> allOfficeApps();
std::string_view rawValue(OfficeApp app);
std::string_view displayName(OfficeApp app);
// The program that exports for the application on this system ("LibreOffice Impress"): the
// LibreOffice component that plays it; the display name for an application no component plays.
std::string exportingProgram(OfficeApp app);
std::string_view bundleID(OfficeApp app);
bool isInstalled(OfficeApp app);
std::filesystem::path stagingRoot(OfficeApp app);

} // namespace vellora
