/*
 * Mirrors AppModel's items as list rows. syncWithModel compares the model's items with the copy in
 * shown_. An append becomes inserted rows, removals that keep the order become removed runs of
 * rows, and any other change becomes a full reset. rows_ maps each shown entry to its row, so an
 * entry's own change signal marks just that row changed. A change of the run state marks every row
 * changed.
 */
#include "app/QueueListModel.h"

#include "app/LocalFile.h"

#include <algorithm>

namespace vellora {

QueueListModel::QueueListModel(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
    connect(&model_, &AppModel::itemsChanged, this, &QueueListModel::syncWithModel);
    connect(&model_, &AppModel::isRunningChanged, this, [this] {
        // The remove buttons turn on and off with the run.
        if (!shown_.empty()) {
            emit dataChanged(index(0), index(int(shown_.size()) - 1));
        }
    });
    syncWithModel();
}

int QueueListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and rows past the end get an empty value.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const QueueItem& entry = *shown_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return LocalFile::toName(entry.url().filename());
    case ItemRole:
        // The pointer stays valid while shown_ holds the entry's shared reference, that is, while
        // its row exists.
        return QVariant::fromValue(static_cast<void*>(shown_[std::size_t(index.row())].get()));
    default:
        return {};
    }
}

QueueItemRef QueueListModel::item(int row) const {
    return row >= 0 && row < rowCount() ? shown_[std::size_t(row)] : nullptr;
}

int QueueListModel::row(const QueueItem* entry) const {
    // An entry that is not shown gives -1.
    return rows_.value(entry, -1);
}

void QueueListModel::watch(const QueueItemRef& entry) {
    const QueueItem* raw = entry.get();
    for (auto signal : {&QueueItem::statusChanged, &QueueItem::resultChanged,
                        &QueueItem::durationChanged, &QueueItem::isHoveredChanged}) {
        // Each of the entry's four change signals reaches itemChanged. The connections are dropped
        // by disconnect when the entry leaves the rows.
        connect(raw, signal, this, [this, raw] { itemChanged(raw); });
    }
}

void QueueListModel::itemChanged(const QueueItem* entry) {
    const int r = row(entry);
    if (r >= 0) {
        emit dataChanged(index(r), index(r));
    }
}

void QueueListModel::syncWithModel() {
    const std::vector<QueueItemRef>& next = model_.items();
    // appended means the shown entries are a prefix of the new list. With [a,b] shown, [a,b,c]
    // inserts only row 2, and [a,b] again changes nothing.
    const bool appended =
        next.size() >= shown_.size() && std::equal(shown_.begin(), shown_.end(), next.begin());
    if (appended && next.size() > shown_.size()) {
        const int first = int(shown_.size());
        beginInsertRows({}, first, int(next.size()) - 1);
        for (std::size_t i = shown_.size(); i < next.size(); ++i) {
            watch(next[i]);
            // rows_ gains the new rows before endInsertRows, so a view asking about them at once
            // finds their row numbers.
            rows_.insert(next[i].get(), int(i));
        }
        shown_ = next;
        endInsertRows();
        return;
    }
    if (appended) {
        return; // the same entries
    }
    // Removals keep the order of the rest: take out the rows that are gone, one run at a time.
    const bool onlyRemoved = std::includes(shown_.begin(), shown_.end(), next.begin(), next.end(),
                                           [this](const QueueItemRef& a, const QueueItemRef& b) {
                                               return row(a.get()) < row(b.get());
                                           }) &&
                             std::all_of(next.begin(), next.end(), [this](const QueueItemRef& e) {
                                 return row(e.get()) >= 0;
                             });
    if (!onlyRemoved) {
        // A reset drops every old connection and watches the new entries afresh, so no entry is
        // watched twice.
        beginResetModel();
        for (const QueueItemRef& entry : shown_) {
            disconnect(entry.get(), nullptr, this, nullptr);
        }
        shown_ = next;
        for (const QueueItemRef& entry : shown_) {
            watch(entry);
        }
        reindex();
        endResetModel();
        return;
    }
    QHash<const QueueItem*, bool> kept;
    for (const QueueItemRef& entry : next) {
        kept.insert(entry.get(), true);
    }
    // Walks back from the end and removes each run of consecutive missing rows with one removal.
    // Taking later rows first leaves the numbers of earlier rows unchanged. With [a,b,c,d,e] shown
    // and [a,d] next, row 4 (e) goes first, then rows 1 to 2 (b, c).
    for (int r = int(shown_.size()) - 1; r >= 0;) {
        if (kept.contains(shown_[std::size_t(r)].get())) {
            --r;
            continue;
        }
        int first = r;
        while (first > 0 && !kept.contains(shown_[std::size_t(first - 1)].get())) {
            --first;
        }
        beginRemoveRows({}, first, r);
        for (int i = first; i <= r; ++i) {
            disconnect(shown_[std::size_t(i)].get(), nullptr, this, nullptr);
        }
        shown_.erase(shown_.begin() + first, shown_.begin() + r + 1);
        endRemoveRows();
        r = first - 1;
    }
    // rows_ is rebuilt once, after all runs are out.
    reindex();
}

void QueueListModel::reindex() {
    rows_.clear();
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        rows_.insert(shown_[i].get(), int(i));
    }
}

} // namespace vellora
