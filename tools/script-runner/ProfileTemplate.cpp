/*
 * Copies a per-user LibreOffice profile template into an instance's profile and then adds
 * link-blocking settings to it. The template is made once under an exclusive file lock, so runners
 * that start together wait for one another instead of each making it. LibreOffice runs in the
 * sandbox of a scratch folder with --terminate_after_init, and its profile is renamed into place
 * only when LibreOffice ended by itself. A profile counts as one only when it holds
 * user/registrymodifications.xcu. Any exception while making or copying leaves the profile empty,
 * so LibreOffice builds it afresh.
 */
#include "ProfileTemplate.h"

#include "OfficeProcess.h"
#include "OfficeSandbox.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;

namespace {

// Holds an exclusive flock on the lock file for its lifetime; construction blocks while another
// process holds it, and closing the descriptor releases it.
class FileLock {
public:
    explicit FileLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            if (fd_ >= 0)
                ::close(fd_);
            throw std::system_error(error, std::generic_category(),
                                    "Could not lock the profile template");
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { ::close(fd_); }

private:
    int fd_;
};

fs::path cacheFolder() {
    // A relative XDG_CACHE_HOME is ignored; without an absolute HOME this throws, which
    // copyProfileTemplate catches, leading to a fresh profile.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (!home || *home != '/')
        throw std::runtime_error("no home folder");
    return fs::path(home) / ".cache";
}

bool isProfile(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / "user" / "registrymodifications.xcu", error);
}

// Runs LibreOffice once on a new profile in a scratch folder beside the template and moves the
// profile into place; false when it was stopped.
bool make(const fs::path& office, const fs::path& base, const fs::path& folder, int signals,
          int owner) {
    std::string pattern = (base / "libreoffice-profile-XXXXXX").string();
    // A failed mkdtemp is not a stop: the caller finds no template and goes on with a fresh
    // profile.
    if (!::mkdtemp(pattern.data()))
        return true;
    const fs::path made = pattern;
    const fs::path profile = sandboxFolder(made) / "profile";
    const pid_t leader =
        startOffice(officeCommand(office, {"--headless", "--invisible", "--norestore", "--nologo",
                                           "--terminate_after_init", profileOption(profile)}),
                    made);
    // When no pidfd can be opened, LibreOffice is taken as already ended, and endOffice below
    // still kills and reaps what is left.
    const FileDescriptor leaderFd = ProcessDescriptor::open(leader);
    const Wake wake =
        leaderFd.get() < 0 ? Wake::officeEnded : awaitOffice(leaderFd.get(), signals, owner, -1);
    // Called on every path, so that the leader is reaped and any remaining sandbox process is
    // killed.
    endOffice(leader);
    std::error_code error;
    // Only a start that ended on its own yields a template; a rename error is ignored and simply
    // leaves no template.
    if (wake == Wake::officeEnded && isProfile(profile))
        fs::rename(profile, folder, error);
    // The scratch folder goes in every case; after a successful rename it no longer holds the
    // profile.
    fs::remove_all(made, error);
    return wake == Wake::officeEnded;
}

// Settings that keep a document from reaching outside itself, where LibreOffice has them: links
// to other files never updated in Writer and Calc, and no linked content fetched for a
// document from an untrusted place (every place: none is trusted here).
constexpr const char* confinement =
    R"(<item oor:path="/org.openoffice.Office.Writer/Content/Update">)"
    R"(<prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>)"
    "\n"
    R"(<item oor:path="/org.openoffice.Office.Calc/Content/Update">)"
    R"(<prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>)"
    "\n"
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting">)"
    R"(<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>)"
    "\n";

constexpr const char* itemsEnd = "</oor:items>";

// A missing file reads as an empty string, which has no closing tag and so makes confine write a
// new file.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the confinement into the profile's settings, making them where there are none.
void confine(const fs::path& profile) {
    const fs::path settings = profile / "user" / "registrymodifications.xcu";
    std::string text = readText(settings);
    // Inserting before the last closing tag keeps the new items inside the root element.
    const auto end = text.rfind(itemsEnd);
    if (end == std::string::npos)
        text = R"(<?xml version="1.0" encoding="UTF-8"?>)"
               "\n"
               R"(<oor:items xmlns:oor="http://openoffice.org/2001/registry" )"
               R"(xmlns:xs="http://www.w3.org/2001/XMLSchema" )"
               R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
               "\n" +
               std::string(confinement) + itemsEnd + "\n";
    else
        text.insert(end, confinement);
    // The user folder may be missing when the copy failed or found no template.
    fs::create_directories(settings.parent_path());
    std::ofstream out(settings, std::ios::binary | std::ios::trunc);
    out << text;
    // This error is not caught by copyProfileTemplate and reaches its caller.
    if (!out.flush())
        throw std::runtime_error("Could not write LibreOffice's settings");
}

} // namespace

ProfileCopy copyProfileTemplate(const fs::path& office, const fs::path& profile, int signals,
                                int owner) {
    try {
        const fs::path base = cacheFolder() / "vellora-orvin";
        fs::create_directories(base.parent_path());
        PrivateFolder::ensure(base);
        const fs::path folder = base / "libreoffice-profile";
        {
            // The lock covers only the check and the making of the template; returning inside this
            // block releases it through the destructor.
            const FileLock lock(base / "libreoffice-profile.lock");
            if (!isProfile(folder) && !make(office, base, folder, signals, owner))
                return ProfileCopy::stopped;
        }
        // Checked again because make may have ended without a template.
        if (isProfile(folder))
            fs::copy(folder, profile,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (const std::exception&) {
        // A partial copy is removed so that the profile is either a whole copy or empty.
        std::error_code ignored;
        fs::remove_all(profile, ignored);
    }
    // Checked before confine, which creates registrymodifications.xcu and would make any profile
    // look copied.
    const bool copied = isProfile(profile);
    confine(profile);
    return copied ? ProfileCopy::copied : ProfileCopy::fresh;
}

} // namespace vellora::ScriptRunner
