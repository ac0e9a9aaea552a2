// The start of a run over the queue.
#include "app/AppModel.h"
#include "app/QueueRun.h"
#include "model/Texts.h"

#include <QThread>

namespace vellora {

using Status = QueueItem::Status;

void AppModel::start() {
    if (isRunning_ || items_.empty()) {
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
            item->setStatus(Status::failed(
                QString::fromStdString(T("%@ files can’t be exported as %@.", label(item->kind()),
                                         label(settings_.format)))));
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
    // Called from inside the run's own event; it goes once that has returned.
    run_->deleteLater();
    run_ = nullptr;
}

} // namespace vellora
