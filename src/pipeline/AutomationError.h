#pragma once
// A failure of driving an Office or iWork application.
#include <exception>
#include <string>

namespace vellora {

class AutomationError : public std::exception {
public:
    enum class Kind { permissionDenied, appNotInstalled, timedOut, scriptFailed };

    AutomationError(Kind kind, std::string app, std::string message);

    Kind kind() const { return kind_; }
    const std::string& app() const { return app_; }
    const std::string& message() const { return message_; }

    // The user-facing text in the language current when it is read.
    std::string errorDescription() const;
    const char* what() const noexcept override;

private:
    Kind kind_;
    std::string app_;
    std::string message_;
    mutable std::string what_;
};

} // namespace vellora
