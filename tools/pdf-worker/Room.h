#pragma once

#include <filesystem>

namespace vellora::PDFWorker {

// The exit status for a file of the program's that could not be written in `folder`: "full" when
// the folder's volume has run out of room, `otherwise` when not. Asked before anything written
// there is removed.
int statusOfFailedWrite(const std::filesystem::path& folder, int otherwise);

} // namespace vellora::PDFWorker
