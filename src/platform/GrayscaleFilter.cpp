#include "platform/GrayscaleFilter.h"

#include "platform/ChildProcess.h"
#include "platform/FileIO.h"
#include "platform/PDFScanDocument.h"
#include "platform/VolumeSpace.h"

#include <glib.h>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vellora::GrayscaleFilter {

namespace {

namespace fs = std::filesystem;

// Enough for large pages at Ghostscript's default resolution; a damaged file that makes it
// allocate without end fails instead of exhausting the machine's memory.
constexpr std::uint64_t addressSpaceLimit = std::uint64_t{4} << 30;

std::optional<fs::path> ghostscript() {
    const std::unique_ptr<gchar, void (*)(gpointer)> found(g_find_program_in_path("gs"), g_free);
    if (!found) {
        return std::nullopt;
    }
    return fs::path(found.get());
}

// Ghostscript reads "%d" and its kin in an output name as a page-number format.
std::string outputFileArgument(const fs::path& file) {
    std::string escaped;
    for (const char c : file.string()) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return "-sOutputFile=" + escaped;
}

ChildProcess::Options ghostscriptRun(const fs::path& program, const fs::path& input,
                                     const fs::path& output) {
    ChildProcess::Options options;
    options.program = program;
    options.args = {"-dSAFER",
                    "-dBATCH",
                    "-dNOPAUSE",
                    "-dQUIET",
                    "-sDEVICE=pdfwrite",
                    "-sColorConversionStrategy=Gray",
                    "-dProcessColorModel=/DeviceGray",
                    "-dAutoRotatePages=/None",
                    outputFileArgument(output),
                    "-f",
                    input.string()};
    options.addressSpaceLimit = addressSpaceLimit;
    return options;
}

bool hasPages(const fs::path& file, std::int64_t pageCount) {
    const PDFFileStatus status = PDFScanDocument::inspect(file);
    return status.readable && status.pageCount == pageCount;
}

} // namespace

Outcome apply(const fs::path& input, const fs::path& output, std::int64_t pageCount,
              std::chrono::milliseconds timeout) {
    const auto program = ghostscript();
    if (!program) {
        return Outcome::unavailable;
    }
    std::error_code failed;
    const fs::path source = fs::absolute(input, failed);
    if (failed) {
        return Outcome::failed;
    }
    const fs::path partial = FileIO::partialBeside(output);
    FileIO::RemovedOnExit cleanup(partial);

    ChildProcess::Result result;
    try {
        result = ChildProcess::run(ghostscriptRun(*program, source, partial), timeout);
    } catch (const std::system_error&) {
        return Outcome::unavailable;
    }
    if (result.timedOut || result.exitStatus != 0 || !hasPages(partial, pageCount)) {
        // Ghostscript holds the document's streams in temporary files, several times over (it
        // took up to four times a photo document's size here), and removes them as it fails:
        // seen while the partial output still takes its room, or as less room than that.
        const bool noRoom =
            VolumeSpace::isFull(partial.parent_path()) ||
            !VolumeSpace::hasRoomFor(partial.parent_path(), 4 * fs::file_size(source, failed));
        return noRoom ? Outcome::noRoom : Outcome::failed;
    }
    fs::rename(partial, output, failed);
    return failed ? Outcome::failed : Outcome::written;
}

} // namespace vellora::GrayscaleFilter
