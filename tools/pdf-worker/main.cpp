// Runs Poppler over a whole PDF for the application, which watches its progress and ends it
// when it stops making any: page pictures, or page texts. See platform/PopplerWorker.h for the
// command line, the progress file and the exit statuses.
#include "PagePictures.h"
#include "PageTexts.h"
#include "platform/PopplerWorker.h"
#include "platform/VipsSupport.h"
#include "platform/VolumeSpace.h"

#include <cerrno>
#include <charconv>
#include <exception>
#include <malloc.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vellora;
namespace Protocol = PopplerWorker::Protocol;

namespace {

std::optional<double> numberIn(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The files, each ended by a NUL byte, on standard input.
std::vector<fs::path> filesOnInput() {
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            all.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "Could not read the files");
        }
    }
    std::vector<fs::path> files;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        if (end == std::string::npos) {
            break;
        }
        files.emplace_back(all.substr(at, end - at));
        at = end + 1;
    }
    return files;
}

std::optional<PopplerWorker::Pictures> picturesRequest(const std::vector<std::string_view>& args) {
    if (args.size() != 8) {
        return std::nullopt;
    }
    PopplerWorker::Pictures request;
    request.pdf = args[2];
    const auto type = Protocol::typeNamed(args[3]);
    const auto dpi = numberIn(args[4]);
    const auto quality = numberIn(args[5]);
    const auto longestSide = numberIn(args[7]);
    const bool transparent = args[6] == Protocol::transparentBackground;
    if (!type || !dpi || !(*dpi > 0) || !quality || !longestSide || !(*longestSide >= 1) ||
        (!transparent && args[6] != Protocol::whiteBackground)) {
        return std::nullopt;
    }
    request.type = *type;
    request.dpi = *dpi;
    request.quality = *quality;
    request.transparent = transparent;
    request.longestSide = *longestSide;
    request.files = filesOnInput();
    return request;
}

int run(const std::vector<std::string_view>& args) {
    if (args.size() < 3) {
        return Protocol::usage;
    }
    const fs::path scratch = args[1];
    if (args[0] == Protocol::picturesCommand) {
        const auto request = picturesRequest(args);
        if (!request) {
            return Protocol::usage;
        }
        // Only pictures need libvips: starting it loads its modules, which texts do not need.
        initialiseVipsWithThreads(1);
        PDFWorker::Progress progress(scratch / Protocol::progressFile);
        return PDFWorker::drawPictures(*request, scratch, progress);
    }
    if (args[0] == Protocol::textsCommand && args.size() == 3) {
        PDFWorker::Progress progress(scratch / Protocol::progressFile);
        return PDFWorker::readTexts(args[2], scratch, scratch / Protocol::textsFile, progress);
    }
    return Protocol::usage;
}

} // namespace

int main(int argc, char** argv) {
    // glibc gives each new thread an arena of its own, up to eight per processor, each taking
    // 64 MB of the address-space bound; libvips takes a thread per processor. The program draws
    // one band at a time: two arenas and one picture thread serve it.
    ::mallopt(M_ARENA_MAX, 2);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::system_error& error) {
        // A progress line or a file of the program's own that found no room.
        return VolumeSpace::isOutOfRoom(error.code()) ? Protocol::full : 1;
    } catch (const std::exception&) {
        // The client takes any other status for a failure of the step under way.
        return 1;
    }
}
