#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP) as a quit request on the main thread, so that
// a session's end or a kill from outside ends the application as its own quit command does.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace vellora {

class TerminationSignals final : public QObject {
public:
    // Installs the handlers; `received` runs on the thread of this object's event loop.
    explicit TerminationSignals(std::function<void()> received, QObject* parent = nullptr);
    // Gives the signals their default action back: a second signal during the quit ends the
    // process at once.
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    int ends_[2] = {-1, -1}; // the handler writes to ends_[1], the notifier watches ends_[0]
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> received_;
};

} // namespace vellora
