#pragma once
// The queue as an item model: one row per entry in queue order. A change of one entry
// reports only that row, so the list repaints it alone.
#include "app/AppModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QUuid>
#include <vector>

namespace vellora {

class QueueListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ItemRole = Qt::UserRole + 1 };

    explicit QueueListModel(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QueueItemRef item(int row) const;
    int row(const QueueItem* item) const;

private:
    void syncWithModel();
    void watch(const QueueItemRef& item);
    void itemChanged(const QueueItem* item);
    void reindex(); // rows_ from shown_

    AppModel& model_;
    std::vector<QueueItemRef> shown_;
    QHash<const QueueItem*, int> rows_;
};

} // namespace vellora
