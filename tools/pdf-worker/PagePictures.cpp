#include "PagePictures.h"

#include "Room.h"
#include "platform/BandedImageWriter.h"
#include "platform/PDFRaster.h"
#include "platform/PDFReadingCopy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace vellora::PDFWorker {

namespace {

namespace fs = std::filesystem;
namespace Protocol = PopplerWorker::Protocol;

constexpr double pointsPerInch = 72;
constexpr std::chrono::seconds heartbeatInterval{5};

// Pixels drawn at a time: a page picture holds a few bands of this size however large it is
// (a band of a 30,000-pixel-wide page is about 560 rows, 64 MB while drawn).
constexpr std::int64_t bandPixels = std::int64_t{16} << 20;

std::int64_t pixels(double points, double scale) {
    return std::max<std::int64_t>(1, std::llround(points * scale));
}

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The crop box after the page's rotation, at the resolution, the longer side capped.
std::optional<Size> pictureSize(const PDFRaster& raster, int page,
                                const PopplerWorker::Pictures& request) {
    const auto crop = raster.cropBox(page);
    if (!crop) {
        return std::nullopt;
    }
    double width = crop->width;
    double height = crop->height;
    if (raster.rotation(page).value_or(0) % 180 == 90) {
        std::swap(width, height);
    }
    const double scale =
        std::min(request.longestSide / std::max(width, height), request.dpi / pointsPerInch);
    return Size{pixels(width, scale), pixels(height, scale)};
}

// Once Poppler has drawn the last band, an encoder that holds the whole picture (HEIC) may work
// on it for minutes without a band to report; it is no Poppler hang, so its work is reported as
// progress (which the client counts only while the program uses processor time).
class EncodingHeartbeat {
public:
    EncodingHeartbeat(const std::atomic<bool>& allDrawn, Progress& progress)
        : beat_([&allDrawn, &progress](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              for (;;) {
                  wake.wait_for(lock, stop, heartbeatInterval, [] { return false; });
                  if (stop.stop_requested()) {
                      return;
                  }
                  if (allDrawn) {
                      try {
                          progress.report(Protocol::encoding);
                      } catch (const std::system_error&) {
                          return; // the client then sees no progress and ends the program
                      }
                  }
              }
          }) {}

private:
    std::jthread beat_;
};

// Done, or the exit status for the page's failure: the page could not be drawn, or its picture
// could not be written, or found no room. A progress line that cannot be written is thrown once
// the picture is given up.
int drawPicture(const PDFRaster& raster, int page, const fs::path& file,
                const PopplerWorker::Pictures& request, Progress& progress) {
    const auto size = pictureSize(raster, page, request);
    if (!size) {
        return Protocol::pageFailed;
    }
    bool drawn = true;
    std::optional<std::system_error> unreported;
    std::atomic<bool> allDrawn = false;
    const auto background =
        request.transparent ? PDFRaster::Background::transparent : PDFRaster::Background::white;
    BandedImageWriter::Picture picture;
    picture.width = size->width;
    picture.height = size->height;
    picture.components = request.transparent ? 4 : 3;
    picture.bandRows = std::max<std::int64_t>(1, bandPixels / size->width);
    picture.draw = [&](std::int64_t top,
                       std::int64_t rows) -> std::optional<std::vector<std::uint8_t>> {
        auto bitmap = raster.renderRows(page, size->width, size->height, top, rows, background);
        if (!bitmap) {
            drawn = false;
            return std::nullopt;
        }
        // Called from libvips, which no exception may cross.
        try {
            progress.report(Protocol::band);
        } catch (const std::system_error& error) {
            unreported = error;
            return std::nullopt;
        }
        if (top + rows == size->height) {
            allDrawn = true;
        }
        return std::move(bitmap->data);
    };
    ImageDestination::Options options;
    options.dpi = request.dpi;
    if (request.type == ImageFileType::jpeg || request.type == ImageFileType::heic) {
        options.quality = request.quality;
    }
    const EncodingHeartbeat heartbeat(allDrawn, progress);
    const BandedImageWriter::Outcome written =
        BandedImageWriter::write(picture, file, request.type, options);
    if (unreported) {
        throw *unreported;
    }
    switch (written) {
    case BandedImageWriter::Outcome::written:
        return Protocol::done;
    case BandedImageWriter::Outcome::noRoom:
        return Protocol::full;
    case BandedImageWriter::Outcome::failed:
        break;
    }
    return drawn ? Protocol::fileFailed : Protocol::pageFailed;
}

} // namespace

int drawPictures(const PopplerWorker::Pictures& request, const fs::path& scratch,
                 Progress& progress) {
    const auto readable = PDFReadingCopy::prepare(request.pdf, scratch / Protocol::readingCopyFile);
    if (!readable) {
        // qpdf leaves the copy it could not finish, which still takes its room.
        return statusOfFailedWrite(scratch, Protocol::unreadable);
    }
    const auto raster = PDFRaster::open(*readable);
    if (!raster) {
        return Protocol::unreadable;
    }
    progress.report(Protocol::opened);
    // A page that the document lacks cannot be written: nothing is drawn for a request that
    // cannot be met.
    const auto pages = static_cast<std::size_t>(raster->pageCount());
    if (pages < request.files.size()) {
        progress.reportFailure(static_cast<std::int64_t>(pages));
        return Protocol::pageFailed;
    }
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        const int page = static_cast<int>(i);
        if (const int status = drawPicture(*raster, page, request.files[i], request, progress);
            status != Protocol::done) {
            progress.reportFailure(page);
            return status;
        }
        progress.report(Protocol::page);
    }
    return Protocol::done;
}

} // namespace vellora::PDFWorker
