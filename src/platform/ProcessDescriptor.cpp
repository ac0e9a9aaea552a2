/*
 * Thin wrappers over the Linux pidfd system calls, made through syscall directly. ended polls the
 * descriptor, which becomes readable once the process has exited.
 */
#include "platform/ProcessDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellora::ProcessDescriptor {

FileDescriptor open(pid_t process) {
    return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, process, 0)));
}

bool signal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

bool ended(int pidfd, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    pollfd watched{pidfd, POLLIN, 0};
    int wait = waitMs;
    while (true) {
        const int ready = ::poll(&watched, 1, wait);
        // 1 means readable (ended) and 0 a timeout. An error other than EINTR gives -1, which also
        // returns true.
        if (ready >= 0 || errno != EINTR)
            return ready != 0;
        // A signal cut the wait short: only what is left of it is waited again.
        if (waitMs > 0)
            wait = static_cast<int>(std::max<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0));
    }
}

} // namespace vellora::ProcessDescriptor
