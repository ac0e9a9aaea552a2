// The queue operations of the app model: intake, removal and counts.
#include "app/AppModel.h"
#include "app/FilePanels.h"
#include "app/FolderWalk.h"
#include "model/Texts.h"

#include <unordered_set>

namespace vellora {

// Duplicates are judged by native path string against both the queue and earlier files of this
// same call. They are skipped silently and not counted. Every path that expand yields without a
// known kind, or that is a special file, counts as unsupported.
void AppModel::add(const std::vector<std::filesystem::path>& locations) {
    std::unordered_set<std::string> queued;
    queued.reserve(items_.size());
    for (const QueueItemRef& item : items_) {
        queued.insert(item->url().native());
    }
    std::int64_t unsupported = 0;
    bool added = false;
    for (const std::filesystem::path& location : locations) {
        for (std::filesystem::path& file : FolderWalk::expand(location)) {
            const std::optional<SourceKind> kind = detectSourceKind(file);
            if (!kind || FolderWalk::isSpecialFile(file)) {
                ++unsupported;
                continue;
            }
            // insert's second is false when the path was already in the set. Two spellings of one
            // file, such as with and without "./", both get in.
            if (!queued.insert(file.native()).second) {
                continue;
            }
            items_.push_back(std::make_shared<QueueItem>(std::move(file), *kind));
            added = true;
        }
    }
    // One signal after the whole intake, not one per file.
    if (added) {
        emit itemsChanged();
    }
    if (unsupported > 0) {
        // The count is captured by value and the text is produced through the lambda, so it can be
        // rendered again in whichever language is current. An existing notice is replaced only
        // when something was skipped.
        setNotice(LocalText::of(
            [unsupported] { return T("%@ unsupported were skipped.", filesPhrase(unsupported)); }));
    }
}

void AppModel::remove(const QUuid& id) {
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const QueueItemRef& item) { return item->id() == id; });
    // An unknown id or a running item leaves the queue alone and emits no signal.
    if (found == items_.end() || (*found)->status().is(QueueItem::Status::Case::running)) {
        return;
    }
    items_.erase(found);
    emit itemsChanged();
}

void AppModel::removeFinished() {
    // Only done items go, and failed ones stay. Unlike removeAll, there is no running check, and
    // the signal fires even when nothing was removed.
    std::erase_if(items_, [](const QueueItemRef& item) {
        return item->status().is(QueueItem::Status::Case::done);
    });
    emit itemsChanged();
}

void AppModel::removeAll() {
    if (isRunning_) {
        return;
    }
    setItems({});
}

int AppModel::finishedCount() const {
    // Counts failed items as well as done ones, so it can exceed what removeFinished would take
    // out.
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](const QueueItemRef& item) {
            const auto state = item->status().kind();
            return state == QueueItem::Status::Case::done ||
                   state == QueueItem::Status::Case::failed;
        }));
}

AppModel::Totals AppModel::totals() const {
    Totals totals;
    for (const QueueItemRef& item : items_) {
        // Only items with a result are counted, so count can be less than the queue's size.
        if (const auto& result = item->result()) {
            totals.input += result->inputBytes;
            totals.output += result->outputBytes;
            ++totals.count;
        }
    }
    return totals;
}

void AppModel::presentOpenPanel() {
    const std::vector<std::filesystem::path> chosen = FilePanels::chooseSources(
        QString::fromStdString(
            T("Choose presentations, documents, PDFs, images — or whole folders")),
        QString::fromStdString(T("Add")));
    // A cancelled panel returns nothing, and then neither the queue nor the notice changes.
    if (!chosen.empty()) {
        add(chosen);
    }
}

} // namespace vellora
