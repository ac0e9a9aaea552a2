#pragma once

#include "model/Texts.h"

#include <string>

namespace vellora::test {

// Restores the process-wide language flag and application name that a test changes.
class LanguageGuard {
public:
    LanguageGuard() : arabic_(Lang::arabic.load()), appName_(Lang::appName) {}
    explicit LanguageGuard(bool arabic) : LanguageGuard() { Lang::arabic.store(arabic); }
    ~LanguageGuard() {
        Lang::arabic.store(arabic_);
        Lang::appName = appName_;
    }
    LanguageGuard(const LanguageGuard&) = delete;
    LanguageGuard& operator=(const LanguageGuard&) = delete;

private:
    bool arabic_;
    std::string appName_;
};

} // namespace vellora::test
