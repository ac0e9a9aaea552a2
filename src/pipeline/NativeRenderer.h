#pragma once
// Native rendering: pictures and plain text into PDF pages, PDF pages into pictures.
#include "model/ExportModel.h"
#include "platform/PopplerWorkerMemory.h"

#include <filesystem>
#include <vector>

namespace vellora::NativeRenderer {

// One PDF page per picture frame of the files, in order, at the picture's physical size. The
// memory that decoding a frame takes comes from `memory`, shared with the other conversions and
// the Poppler programs: a frame waits until its memory is free, and one that needs more than the
// whole budget, or whose samples pass maxDecodedImageBytes, fails with pictureTooLarge.
void imagesToPDF(const std::vector<std::filesystem::path>& files, const std::filesystem::path& output,
                 PopplerWorker::MemoryBudget& memory = PopplerWorker::MemoryBudget::shared());

// The text file typeset on A4 pages.
void textToPDF(const std::filesystem::path& textFile, const std::filesystem::path& output);

// Page i + 1 of the PDF is written to outputs[i]; returns the files written, which are all of
// them. Poppler runs in the worker program, bounded in time and memory: a page that cannot be
// drawn, or whose drawing does not end, fails the whole by its number and no picture is left.
std::vector<std::filesystem::path> pdfToImages(const std::filesystem::path& pdf,
                                               const std::vector<std::filesystem::path>& outputs,
                                               OutputFormat format, double dpi, double quality,
                                               bool transparentBackground);

} // namespace vellora::NativeRenderer
