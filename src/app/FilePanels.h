#pragma once
// The modal panels that pick the sources to add and the output folder.
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace vellora::FilePanels {

// One folder, or none when the user cancels.
std::optional<std::filesystem::path> chooseFolder(const QString& message, const QString& prompt);

// Files and folders of the supported kinds, in the panel's order; empty when cancelled.
std::vector<std::filesystem::path> chooseSources(const QString& message, const QString& prompt);

} // namespace vellora::FilePanels
