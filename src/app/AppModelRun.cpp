// The start of a run over the queue.
#include "app/AppModel.h"
#include "app/QueueRun.h"
#include "model/Texts.h"
#include "platform/MemoryRelease.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <thread>
#include <utility>

namespace vellora {

using Status = QueueItem::Status;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` on a thread of its own and waits for it until the deadline; false when it has not
// ended by then (the thread is then left to the end of the process).
bool runWithin(const std::function<void()>& work, Clock::time_point deadline) {
    if (!work) {
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([work, done] {
        try {
            work();
        } catch (...) {
            // Quitting goes on whatever the courtesy of asking others to quit gives.
        }
        done->set_value();
    }).detach();
    return ended.wait_until(deadline) == std::future_status::ready;
}

} // namespace

void AppModel::start() {
    if (isRunning_ || quitting_ || items_.empty()) {
        return;
    }
    if (!settings_.saveNextToOriginal &&
        (!settings_.outputFolderPath || settings_.outputFolderPath->empty())) {
        if (!chooseOutputFolder()) {
            return;
        }
    }
    const bool allDone = std::all_of(items_.begin(), items_.end(), [](const QueueItemRef& item) {
        return item->status().is(Status::Case::done);
    });
    std::vector<QueueItemRef> runnable;
    for (const QueueItemRef& item : items_) {
        if (!allDone && item->status().is(Status::Case::done)) {
            continue;
        }
        const std::vector<OutputFormat> outputs = supportedOutputs(item->kind());
        if (std::find(outputs.begin(), outputs.end(), settings_.format) == outputs.end()) {
            item->setStatus(Status::failed(LocalText::of([&] {
                return T("%@ files can’t be exported as %@.", label(item->kind()),
                         label(settings_.format));
            })));
            continue;
        }
        runnable.push_back(item);
    }
    if (runnable.empty()) {
        return;
    }
    for (const QueueItemRef& item : runnable) {
        item->setStatus(Status::queued());
        item->setResult(std::nullopt);
        item->setDuration(std::nullopt);
    }
    setRunning(true);
    cancelRequested_ = false;
    setAutomationProblem(std::nullopt);

    AppServices::Convert convert =
        services_.makeConverter(settings_, password_.toStdString(), heavyPagesToPicture_);
    const int processors =
        services_.processorCount > 0 ? services_.processorCount : QThread::idealThreadCount();
    run_ = new QueueRun(*this, std::move(runnable), std::move(convert),
                        concurrencyLimit(processors), settings_.revealWhenDone);
    // The feeding starts from the event loop, after start has returned.
    QMetaObject::invokeMethod(
        run_, [run = run_] { run->begin(); }, Qt::QueuedConnection);
}

void AppModel::runFinished() {
    // Called from inside the run's own event; it goes once that has returned. With its workers
    // gone, what the conversions used goes back to the system.
    connect(run_, &QObject::destroyed, this, [] { MemoryRelease::afterWork(); });
    run_->deleteLater();
    run_ = nullptr;
}

} // namespace vellora

namespace vellora {

bool AppModel::endForQuit(std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    quitting_ = true;
    cancelRequested_ = true;
    if (services_.endConversions) {
        services_.endConversions();
    }
    bool ended = runWithin(services_.quitAppsLaunchedForExport, deadline);
    if (run_ != nullptr) {
        ended = run_->waitForWorkers(deadline) && ended;
        // An export that was starting its application as the programs were ended has ended by
        // now: ask again, so that no application it launched stays behind.
        ended = ended && runWithin(services_.quitAppsLaunchedForExport, deadline);
    }
    if (ended) {
        // The run, and one that has just finished, go now: left to the end of the process they
        // would release what they hold into the pipeline's records after those are gone.
        if (run_ != nullptr) {
            delete std::exchange(run_, nullptr);
            setRunning(false);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return ended;
}

} // namespace vellora
