#pragma once
// The scrolling list of queue rows. Rows are painted by a delegate, so a long queue costs only
// the rows on screen; a change of one entry repaints its row alone.
#include "app/AppModel.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>

class QTimer;

namespace vellora {

class QueueListModel;

class QueueRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    QueueRowDelegate(AppModel& model, QObject* parent);

    static constexpr int rowGap = 8;
    static constexpr int sidePadding = 18;
    // The card of a row inside the rectangle the view gives it.
    static QRect card(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    void setSpinnerPhase(double phase) { spinnerPhase_ = phase; }

private:
    AppModel& model_;
    double spinnerPhase_ = 0;
};

class QueueList final : public QListView {
    Q_OBJECT
public:
    QueueList(AppModel& model, bool targeted, QWidget* parent = nullptr);
    ~QueueList() override;

    void setTargeted(bool targeted);
    bool targeted() const { return targeted_; }
    QueueListModel* queueModel() const { return queueModel_; }

protected:
    bool viewportEvent(QEvent* event) override;
    // The Menu key and Shift+F10 open the current row's menu.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The row that carries the focus is in sight: the current one, else the first in view.
    void focusInEvent(QFocusEvent* event) override;

private:
    void hover(const QModelIndex& index);
    void hoverUnderPointer();
    void showContextMenu(const QPoint& position);
    void showMenuOf(const QModelIndex& index, const QPoint& position);
    void tickSpinners();

    AppModel& model_;
    bool targeted_;
    QueueListModel* queueModel_;
    QueueRowDelegate* delegate_;
    QPersistentModelIndex hovered_;
    std::optional<QPoint> pointer_; // in the viewport, while the pointer is over it
    QTimer* spinnerTimer_;
    QWidget* overlay_;
};

} // namespace vellora
