#pragma once
// One run over the queue: feeds its entries to worker threads, at most the limit at once, brings
// progress and outcomes back to the main thread, then ends the run.
#include "app/AppModel.h"
#include "pipeline/Destination.h"

#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <memory>
#include <vector>

namespace vellora {

class QueueRun final : public QObject {
public:
    // A child of the model.
    QueueRun(AppModel& model, std::vector<QueueItemRef> entries, AppServices::Convert convert,
             int limit, bool revealWhenDone);
    ~QueueRun() override; // waits for the workers

    void begin();
    // Waits until no conversion of the run is under way any more, at most until the deadline;
    // false when one still is.
    bool waitForWorkers(std::chrono::steady_clock::time_point deadline);

private:
    struct Outcome {
        std::optional<ConversionResult> result;
        LocalText message;
        bool permissionDenied = false;
    };

    void feed();
    void launch(std::size_t index);
    void finish(const QueueItemRef& entry, Outcome outcome, double seconds);
    void end();
    void endAfterQuit();
    static Outcome convertOne(const AppServices::Convert& convert, const std::filesystem::path& url,
                              const AppServices::Progress& progress);

    AppModel& model_;
    std::vector<QueueItemRef> entries_;
    Destination::SourcesInFlight sources_; // never replaced by an output while the run goes on
    std::shared_ptr<const AppServices::Convert> convert_;
    int limit_;
    bool revealWhenDone_;
    std::size_t next_ = 0;
    int underWay_ = 0;
    bool ending_ = false;
    QThreadPool pool_;
};

} // namespace vellora
