#pragma once

// One PDF through the engine: pictures, heavy pages, title repair, then one qpdf run.

#include "engine/PDFEngineImages.h"
#include "engine/PDFEngineReport.h"
#include "engine/PDFEngineTypes.h"
#include "engine/PDFObjectGraph.h"
#include "engine/QPDFTool.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellora::PDFEngine {

// Takes `input` through the engine into `output` as `options` ask and returns the counts of what
// was done. When nothing is asked the input is copied unchanged. Temporary files go into `work`,
// which the caller creates beforehand and removes afterwards. The input is never changed. The
// output is written beside its place and moved there only when the run succeeds: on failure the
// error of the failing step is thrown and whatever stood at `output` stays as it was. An output
// that is the input file itself, or a link to it, is refused with ConversionError::pdfEngine.
// qpdf's result must read back (it opens, has the pages asked for and keeps the page content);
// one that does not is written once more without the structure options, else the run fails.
// A password that qpdf cannot take (a line break or a NUL in it, more than 127 bytes, or, on a
// qpdf older than 11.7, a leading "-") throws ConversionError::pdfEngine before qpdf runs.
Report process(const std::filesystem::path& input, const std::filesystem::path& output,
               const Options& options, const std::filesystem::path& work);

// ---- The steps, for the engine's own use and its tests

// How the found qpdf is asked for metadata removal and encryption.
struct QPDFForms {
    bool metadataOptions = true; // "--remove-metadata" and "--remove-info" (qpdf 12)
    bool namedEncryption = true; // "--user-password=" and the like (qpdf 11.7)
};
QPDFForms formsFor(const QPDFTool::Version& version);

// What the one qpdf command line is made of, apart from the options.
struct WritePlan {
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<std::filesystem::path> updateFile;
    std::optional<std::filesystem::path> overlay;
    std::vector<std::int64_t> overlayPages; // 1-based, ascending
};

// The complete qpdf command line of a run, group by group in a fixed order.
std::vector<std::string> commandLine(const WritePlan& plan, const Options& options,
                                     const QPDFForms& forms);

// The update entries that remove the document information dictionary and the catalog's XMP
// metadata, for a qpdf without the options that do it; none when there is nothing to remove.
UpdateEntries metadataRemoval(const PDFObjectGraph& graph);

// The update entries that keep the document's private parts out of a page subset: the catalog's
// attached files and document JavaScript (its EmbeddedFiles and JavaScript name trees), its
// additional actions, and an open action that runs JavaScript. Files attached to a kept page's
// annotations stay with the page. Builds on `earlier` entries of the same run (the metadata
// removal); none when there is nothing to remove.
UpdateEntries subsetRemoval(const PDFObjectGraph& graph, const UpdateEntries& earlier);

// The longest open password, in UTF-8 bytes, that a PDF keeps whole.
inline constexpr std::size_t maxPasswordBytes = 127;

// Throws ConversionError::pdfEngine when qpdf cannot be given `password` faithfully, or the
// password is longer than a PDF keeps.
void checkPassword(const std::string& password, const QPDFForms& forms);

} // namespace vellora::PDFEngine
