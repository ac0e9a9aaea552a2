/*
 * Appends progress lines to the file the client watches, creating it owner-only if it is missing.
 * Each line and its newline go out as one string. Interrupted and short writes are retried, and
 * any other failure throws std::system_error.
 */
#include "Progress.h"

#include "platform/PopplerWorker.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vellora::PDFWorker {

Progress::Progress(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "Could not report progress");
    }
}

Progress::~Progress() {
    ::close(fd_);
}

// One write per line: the client never sees half a line grow into another.
void Progress::report(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::system_error(errno, std::generic_category(), "Could not report progress");
        }
        done += static_cast<std::size_t>(n);
    }
}

void Progress::reportFailure(std::int64_t page) {
    // Protocol::failed, a space and the page from 0, as in "failed 3".
    report(std::string(PopplerWorker::Protocol::failed) + " " + std::to_string(page));
}

} // namespace vellora::PDFWorker
