#include "pipeline/AutomationError.h"

#include "model/Texts.h"

#include <utility>

namespace vellora {

AutomationError::AutomationError(Kind kind, std::string app, std::string message)
    : kind_(kind), app_(std::move(app)), message_(std::move(message)) {}

std::string AutomationError::errorDescription() const {
    switch (kind_) {
    case Kind::permissionDenied:
        return T("%@ isn’t allowed to control %@. Allow it, then export again.", Lang::appName,
                 app_);
    case Kind::appNotInstalled:
        return T("%@ is not installed.", app_);
    case Kind::timedOut:
        // A headless LibreOffice shows no dialog that could be waiting for the user.
        return T("%@ stopped responding.", app_);
    case Kind::scriptFailed:
        break;
    }
    // The runner's own reasons are texts of ours, worded in the language of the moment; the
    // words of LibreOffice or of a script pass unchanged.
    return app_ + ": " + T(message_);
}

const char* AutomationError::what() const noexcept {
    try {
        what_ = errorDescription();
    } catch (...) {
        return "automation failed";
    }
    return what_.c_str();
}

} // namespace vellora
