/*
 * Runs one conversion batch on a private thread pool, with at most `limit_` conversions under way
 * at once. `begin` calls `feed`, which launches entries in queue order until the limit is reached.
 * Each worker runs `convertOne` and queues `finish` back onto the run's thread, where the result
 * is stored and `feed` is called again to fill the freed place. Once every entry has been handed
 * out and none is under way, `end` runs the quit callback on the pool and then `endAfterQuit` on
 * the run's thread. Progress and outcomes reach entries only through queued calls, so entries are
 * touched only on the main thread.
 */
#include "app/QueueRun.h"

#include "app/Desktop.h"
#include "model/ConversionError.h"
#include "model/Texts.h"
#include "pipeline/AutomationError.h"
#include "platform/MemoryRelease.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <chrono>

namespace vellora {

using Status = QueueItem::Status;

namespace {

// The words of a failed script are ours when the runner gave one of its own reasons; otherwise
// they are the application's, of unknown language.
LocalText automationMessage(const AutomationError& error) {
    LocalText message = LocalText::of([&] { return error.errorDescription(); });
    // Any kind other than `scriptFailed` carries the runner's own reason; a failed script counts
    // as ours only when its message is found in `arabicTable()`.
    const bool ours = error.kind() != AutomationError::Kind::scriptFailed ||
                      arabicTable().contains(error.message());
    return ours ? message : LocalText::foreign(message.text());
}

// Collects each entry's url in queue order, for `sources_`.
std::vector<std::filesystem::path> sourcesOf(const std::vector<QueueItemRef>& entries) {
    std::vector<std::filesystem::path> sources;
    for (const QueueItemRef& entry : entries) {
        sources.push_back(entry->url());
    }
    return sources;
}

} // namespace

// Parented to the model, so the run is deleted with it; `convert_` is shared so that each worker
// lambda holds its own pointer to the same function.
QueueRun::QueueRun(AppModel& model, std::vector<QueueItemRef> entries, AppServices::Convert convert,
                   int limit, bool revealWhenDone)
    : QObject(&model), model_(model), entries_(std::move(entries)), sources_(sourcesOf(entries_)),
      convert_(std::make_shared<const AppServices::Convert>(std::move(convert))), limit_(limit),
      revealWhenDone_(revealWhenDone) {
    pool_.setMaxThreadCount(limit_ + 1); // one more for quitting the launched applications
    // A negative expiry keeps idle threads alive for the whole run.
    pool_.setExpiryTimeout(-1);
    MemoryRelease::prepareForWorkers();
}

QueueRun::~QueueRun() {
    // Blocks until every queued and running task has ended, so no worker lambda still uses `this`
    // afterwards.
    pool_.waitForDone();
}

void QueueRun::begin() {
    feed();
}

bool QueueRun::waitForWorkers(std::chrono::steady_clock::time_point deadline) {
    // Rounded up to whole milliseconds, so a deadline 0.4 ms away still waits 1 ms; a past
    // deadline becomes 0, which checks once without waiting.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return pool_.waitForDone(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
}

// Places free up only when a conversion ends, so after a stop request the remaining entries
// are skipped together as soon as the next one ends.
void QueueRun::feed() {
    // Example: with limit 2 and five entries, the first call launches 0 and 1 and returns; each
    // later `finish` launches one more.
    while (next_ < entries_.size()) {
        if (underWay_ >= limit_) {
            return;
        }
        const std::size_t index = next_++;
        if (model_.cancelRequested()) {
            entries_[index]->setStatus(Status::skipped());
            continue;
        }
        launch(index);
    }
    // Reached with nothing under way after the last `finish`, or at once for an empty list.
    // `ending_` keeps `end` from starting a second quit task.
    if (underWay_ == 0 && !ending_) {
        end();
    }
}

// The worker holds no reference to the entry: entries are main-thread objects and must not be
// released on a worker.
void QueueRun::launch(std::size_t index) {
    // Counted here and uncounted in `finish`, both on the run's thread, so `underWay_` is never
    // touched by a worker.
    ++underWay_;
    const QueueItemRef& entry = entries_[index];
    entry->setStatus(Status::running(LocalText::of([] { return T("Preparing…"); })));
    const auto started = std::chrono::steady_clock::now();
    // Called on the worker. It holds only a `QPointer` and posts to the application object, so the
    // status is set on the main thread. A destroyed entry, or one no longer running, ignores a
    // late report.
    AppServices::Progress progress = [target =
                                          QPointer<QueueItem>(entry.get())](const LocalText& text) {
        QMetaObject::invokeMethod(
            qApp,
            [target, text] {
                if (target && target->status().is(Status::Case::running)) {
                    target->setStatus(Status::running(text));
                }
            },
            Qt::QueuedConnection);
    };
    // The lambda copies the shared function pointer and the url, and captures only `index` to find
    // the entry later. The destructor's wait keeps `this` valid while it runs.
    pool_.start([this, index, started, convert = convert_, url = entry->url(),
                 progress = std::move(progress)] {
        Outcome outcome = convertOne(*convert, url, progress);
        QMetaObject::invokeMethod(
            this,
            [this, index, started, outcome = std::move(outcome)]() mutable {
                // The time runs from launch to the outcome's arrival on the run's thread, so it
                // includes the wait in the event queue.
                const std::chrono::duration<double> taken =
                    std::chrono::steady_clock::now() - started;
                finish(entries_[index], std::move(outcome), taken.count());
            },
            Qt::QueuedConnection);
    });
}

// Any exception becomes a message and leaves `result` empty. The handlers are tried in the order
// listed, so the two specific error types are matched before the general ones.
QueueRun::Outcome QueueRun::convertOne(const AppServices::Convert& convert,
                                       const std::filesystem::path& url,
                                       const AppServices::Progress& progress) {
    Outcome outcome;
    try {
        outcome.result = convert(url, progress);
    } catch (const AutomationError& error) {
        outcome.message = automationMessage(error);
        outcome.permissionDenied = error.kind() == AutomationError::Kind::permissionDenied;
    } catch (const ConversionError& error) {
        outcome.message = LocalText::of([&] { return error.message(); });
    } catch (const std::exception& error) {
        // `what()` is decoded from the local 8-bit encoding and marked as foreign text.
        outcome.message = LocalText::foreign(QString::fromLocal8Bit(error.what()).toStdString());
    } catch (...) {
        // Anything that is not a `std::exception` gets a generic text of our own.
        outcome.message = LocalText::of([] { return T("The export failed."); });
    }
    return outcome;
}

void QueueRun::finish(const QueueItemRef& entry, Outcome outcome, double seconds) {
    --underWay_;
    if (outcome.result) {
        // The result and duration are stored before the status turns to done, so whatever reacts
        // to that status already finds them set.
        entry->setResult(std::move(outcome.result));
        entry->setDuration(seconds);
        entry->setStatus(Status::done());
    } else {
        entry->setStatus(Status::failed(outcome.message));
        if (outcome.permissionDenied) {
            // A refused permission is also reported to the model, with the same message.
            model_.setAutomationProblem(outcome.message);
        }
    }
    // Refills the freed place, or ends the run once nothing is left.
    feed();
}

void QueueRun::end() {
    ending_ = true;
    // Copied on this thread, so the worker never reads `model_`.
    const std::function<void()> quit = model_.services_.quitAppsLaunchedForExport;
    pool_.start([this, quit] {
        // An empty callback is skipped, but the run still ends.
        if (quit) {
            quit();
        }
        QMetaObject::invokeMethod(
            this, [this] { endAfterQuit(); }, Qt::QueuedConnection);
    });
}

void QueueRun::endAfterQuit() {
    // Outputs are gathered from every entry with a result, in queue order.
    model_.setRunning(false);
    std::vector<std::filesystem::path> outputs;
    for (const QueueItemRef& entry : entries_) {
        if (const auto& result = entry->result()) {
            outputs.insert(outputs.end(), result->outputs.begin(), result->outputs.end());
        }
    }
    // After a quit the user has left: nothing is shown any more.
    if (!model_.quitting()) {
        // The reveal happens only when it was asked for and there is something to show; its
        // failure callback sets a notice on the model.
        if (revealWhenDone_ && !outputs.empty()) {
            AppModel& model = model_;
            Desktop::reveal(
                outputs, [&model] { model.setNotice(Desktop::noFileManagerText()); }, &model);
        }
        Desktop::requestAttention();
    }
    // Called last, after running is cleared and any reveal has started.
    model_.runFinished();
}

} // namespace vellora
