/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback on the event loop: the handler writes one byte
 * into a Unix socket pair, and a QSocketNotifier on the other end drains it and calls `received`.
 * The write end is published in a global before the handlers are installed, and cleared only after
 * the default action is back.
 */
#include "app/TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellora {

namespace {

constexpr std::array<int, 3> signalsHandled{SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing but a global: the write end of the one installed pair.
std::atomic<int> writeEnd{-1};

extern "C" void onTerminationSignal(int) {
    // write may change errno; restoring it leaves the interrupted code's errno as it was.
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // The socket is non-blocking, so a full buffer drops the byte instead of stalling the
        // handler; a byte already waiting triggers the callback anyway.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls the signal interrupted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : signalsHandled) {
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> received, QObject* parent)
    : QObject(parent), received_(std::move(received)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends_) != 0) {
        return; // the signals keep their default action: they end the process
    }
    notifier_ = std::make_unique<QSocketNotifier>(ends_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char drained[64];
        // Reading until empty means several signals in a row give a single callback.
        while (::read(ends_[0], drained, sizeof drained) > 0) {
        }
        if (received_) {
            received_();
        }
    });
    // Stored before the handlers go in, so the first signal already finds the write end.
    writeEnd.store(ends_[1]);
    setHandler(onTerminationSignal);
}

TerminationSignals::~TerminationSignals() {
    if (ends_[0] < 0) {
        return;
    }
    // Default action first, then the write end cleared, so a later signal ends the process instead
    // of writing to a descriptor about to be closed.
    setHandler(SIG_DFL);
    writeEnd.store(-1);
    notifier_.reset();
    ::close(ends_[0]);
    ::close(ends_[1]);
}

} // namespace vellora
