#pragma once
// Runs a piece of a test where file permissions bind, also when the tests run as the superuser:
// then in a forked child that has become the user and group "nobody".
#include <cerrno>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora::test {

inline constexpr uid_t unprivilegedID = 65534; // "nobody" and "nogroup"

inline bool runsAsSuperuser() {
    return ::geteuid() == 0;
}

// Hands `path` and everything under it to the user that runUnprivileged runs as (nothing to do
// when the tests run unprivileged already).
inline void handOver(const std::filesystem::path& path) {
    if (!runsAsSuperuser())
        return;
    if (::lchown(path.c_str(), unprivilegedID, unprivilegedID) != 0)
        throw std::filesystem::filesystem_error("lchown", path,
                                                std::error_code(errno, std::generic_category()));
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
        for (const auto& entry : std::filesystem::directory_iterator(path))
            handOver(entry.path());
}

// What `body` returns ("exception: " and the text of what it threw), computed in a forked child
// after `prepare`. Gives "child failed" when `prepare` returned false or the child died.
inline std::string runInChild(const std::function<bool()>& prepare,
                              const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "child failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (!prepare())
            ::_exit(2);
        std::string answer;
        try {
            answer = body();
        } catch (const std::exception& error) {
            answer = std::string("exception: ") + error.what();
        }
        std::size_t written = 0;
        while (written < answer.size()) {
            const ssize_t n = ::write(channel[1], answer.data() + written, answer.size() - written);
            if (n <= 0)
                ::_exit(3);
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; child > 0 && (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "child failed";
    return answer;
}

// `body`'s answer as runInChild gives it, computed without the superuser's rights: as the user
// and group "nobody" when the tests run as the superuser.
inline std::string runUnprivileged(const std::function<std::string()>& body) {
    return runInChild(
        [] {
            return !runsAsSuperuser() ||
                   (::setgroups(0, nullptr) == 0 && ::setgid(unprivilegedID) == 0 &&
                    ::setuid(unprivilegedID) == 0);
        },
        body);
}

} // namespace vellora::test
