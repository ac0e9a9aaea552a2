#pragma once
// Runs a piece of a test with mounts of its own (a bind mount, a small tmpfs), where the system
// allows it: in a forked child with a private mount namespace.
#include "support/Unprivileged.h"

#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>

namespace vellora::test {

// `body`'s answer as runInChild gives it; "skip" when no mount namespace of its own can be had
// (the body returns "skip" too when a mount it needs is refused).
inline std::string inMountNamespace(const std::function<std::string()>& body) {
    return runInChild([] { return true; },
                      [&] {
                          if (::unshare(CLONE_NEWNS) != 0 ||
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                              return std::string("skip");
                          return body();
                      });
}

// A tmpfs of `size` (as mount takes it, "64k") over `folder`; false when refused.
inline bool mountSmallTmpfs(const std::filesystem::path& folder, const char* size) {
    const std::string options = std::string("size=") + size;
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

} // namespace vellora::test
