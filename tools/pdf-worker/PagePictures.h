#pragma once

#include "Progress.h"
#include "platform/PopplerWorker.h"

namespace vellora::PDFWorker {

// Draws page i of the request's PDF into its file i, band by band; the program's exit status.
int drawPictures(const PopplerWorker::Pictures& request, const std::filesystem::path& scratch,
                 Progress& progress);

} // namespace vellora::PDFWorker
