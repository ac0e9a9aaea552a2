/*
 * Builds a seccomp filter with libseccomp that allows every system call but the listed ones, which
 * fail with an error number instead of killing the process. It exports the filter as BPF into an
 * anonymous memory file, rewound to its start, for bubblewrap to read. Calls that this system or
 * architecture does not know are skipped rather than treated as failures.
 */
#include "SandboxFilter.h"

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <system_error>
#include <unistd.h>

namespace vellora::ScriptRunner {

namespace {

[[noreturn]] void fail(int error) {
    throw std::system_error(error, std::generic_category(), "Could not make the sandbox's filter");
}

using Context = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

// Refused outright with EPERM: tracing, keyrings, mounts and joining or leaving namespaces.
constexpr const char* refused[] = {
    "ptrace",   "perf_event_open", "keyctl",     "add_key",       "request_key", "mount",
    "umount",   "umount2",         "pivot_root", "move_mount",    "open_tree",   "fsopen",
    "fsconfig", "fsmount",         "fspick",     "mount_setattr", "unshare",     "setns",
};

constexpr unsigned long namespaceFlags[] = {CLONE_NEWUSER,  CLONE_NEWNS,  CLONE_NEWPID,
                                            CLONE_NEWNET,   CLONE_NEWUTS, CLONE_NEWIPC,
                                            CLONE_NEWCGROUP};

// Adds one rule; several rules for the same call are combined, so any matching rule refuses it.
void add(scmp_filter_ctx context, int error, const char* name,
         std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR)
        return; // unknown to this system: nothing to refuse
    const int result =
        seccomp_rule_add_array(context, SCMP_ACT_ERRNO(error), call,
                               static_cast<unsigned int>(conditions.size()), conditions.begin());
    // -EDOM: not a call of this architecture.
    if (result != 0 && result != -EDOM)
        fail(-result);
}

} // namespace

FileDescriptor sandboxFilter() {
    const Context context(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!context)
        fail(ENOMEM);
    for (const char* name : refused)
        add(context.get(), EPERM, name);
    // Linux's own execution domain alone.
    add(context.get(), EINVAL, "personality", {SCMP_A0(SCMP_CMP_NE, PER_LINUX)});
    // A masked comparison tests one bit, so each namespace flag gets a rule of its own, and clone
    // is refused when any of them is set.
    for (const unsigned long flag : namespaceFlags)
        add(context.get(), EPERM, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
    // The flags of clone3 lie in memory the filter cannot read, so the call is refused as if
    // absent, leaving clone, which is checked.
    add(context.get(), ENOSYS, "clone3");
    // TIOCSTI pushes input into a terminal; requests are compared on their low 32 bits.
    for (const unsigned long request : {TIOCSTI, TIOCLINUX})
        add(context.get(), EPERM, "ioctl", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffUL, request)});

    FileDescriptor program(::memfd_create("vellora-sandbox-filter", MFD_CLOEXEC));
    if (program.get() < 0)
        fail(errno);
    if (const int result = seccomp_export_bpf(context.get(), program.get()); result != 0)
        fail(-result);
    // The export leaves the offset at the end, and the reader starts at the current offset.
    if (::lseek(program.get(), 0, SEEK_SET) != 0)
        fail(errno);
    return program;
}

} // namespace vellora::ScriptRunner
