#pragma once

#include "platform/PrivateFolder.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vellora::test {

// Points HOME and TMPDIR into a private folder for the life of a test, so that staging folders
// and the script runner's work folders can be watched there.
class PrivateHomeAndTemp {
public:
    PrivateHomeAndTemp() : oldHome_(get("HOME")), oldTemp_(get("TMPDIR")) {
        std::filesystem::create_directory(home());
        std::filesystem::create_directory(temp());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("TMPDIR", temp().c_str(), 1);
    }
    ~PrivateHomeAndTemp() {
        restore("HOME", oldHome_);
        restore("TMPDIR", oldTemp_);
    }
    PrivateHomeAndTemp(const PrivateHomeAndTemp&) = delete;
    PrivateHomeAndTemp& operator=(const PrivateHomeAndTemp&) = delete;

    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path temp() const { return dir_ / "tmp"; }
    std::filesystem::path stagingRoot() const {
        return PrivateFolder::temporaryRoot(temp(), "Vellora Staging");
    }
    // Where the LibreOffice instances that play the applications keep their folders.
    std::filesystem::path applicationsFolder() const {
        return PrivateFolder::temporaryRoot(temp(), "Vellora Office");
    }

    // Nothing in the temporary folder but an empty staging root and an empty applications
    // folder, if any.
    bool tempIsClean() const {
        for (const auto& entry : std::filesystem::directory_iterator(temp())) {
            if ((entry.path() != stagingRoot() && entry.path() != applicationsFolder()) ||
                !std::filesystem::is_empty(entry.path()))
                return false;
        }
        return true;
    }

private:
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    TempDir dir_;
    std::optional<std::string> oldHome_;
    std::optional<std::string> oldTemp_;
};

} // namespace vellora::test
