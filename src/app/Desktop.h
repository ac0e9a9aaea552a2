#pragma once
// The desktop around the application: the file manager and the attention request.
#include <filesystem>
#include <vector>

namespace vellora::Desktop {

// Shows the files selected in the file manager, all in one request over D-Bus
// (org.freedesktop.FileManager1); opens their folders when no file manager answers.
void reveal(const std::vector<std::filesystem::path>& files);

// Asks for the user's attention when the application is in the background.
void requestAttention();

} // namespace vellora::Desktop
