/*
 * Shows the queue as a list view whose rows are painted by QueueRowDelegate from the QueueItem
 * that each model row points to. The list follows the pointer and sets the hover flag of the entry
 * under it, clearing the flag of the one before. An 80 ms timer repaints spinning rows only while
 * the model runs. A dashed overlay covers the list while it is targeted. The delegate turns clicks
 * on a row's trailing button into actions and answers tooltips. A right click, the Menu key and
 * Shift+F10 open the row's context menu from QueueRow.
 */
#include "app/QueueList.h"

#include "app/Bidi.h"
#include "app/Drawing.h"
#include "app/FocusRing.h"
#include "app/QueueListModel.h"
#include "app/QueueRow.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

namespace vellora {

namespace {

// Distance from the list's top and bottom edges to the first and last card. The viewport margins
// subtract half a row gap, because each cell already carries that much above and below its card.
constexpr int edgePadding = 18;

// The model hands out a raw entry pointer in ItemRole. An index with no data yields null, which
// every caller checks before use.
const QueueItem* itemAt(const QModelIndex& index) {
    return static_cast<const QueueItem*>(index.data(QueueListModel::ItemRole).value<void*>());
}

// The dashed frame shown over the list while files hover; it takes no pointer events.
class DropOverlay final : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The frame is inset 8 pixels on every side, so the dashes stay inside the list's edge.
        Drawing::dashedFrame(painter, QRectF(rect()).adjusted(8, 8, -8, -8), 16, 2.5,
                             Theme::accent());
    }
};

} // namespace

QueueRowDelegate::QueueRowDelegate(AppModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// With rowGap 8 and sidePadding 18, a cell at (0,0) of 400x80 gives a card at (18,4) of 364x72.
// Half the gap sits above and below each card, so neighbouring cards are 8 pixels apart.
QRect QueueRowDelegate::card(const QRect& cell) {
    return cell.adjusted(sidePadding, rowGap / 2, -sidePadding, -rowGap / 2);
}

void QueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // An index without an entry paints nothing.
    if (const QueueItem* entry = itemAt(index)) {
        // The current row of a list that has the keyboard focus carries the focus ring.
        const bool focused = (option.state & QStyle::State_HasFocus) != 0 && option.widget &&
                             FocusRing::shows(*option.widget);
        QueueRow::paint(*painter, card(option.rect), *entry, model_.isRunning(), option.direction,
                        spinnerPhase_, focused);
    }
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Every row reports the same size, which setUniformItemSizes relies on. The width is only a
    // minimum; painting and hit tests use the cell the view actually gives.
    return QSize(2 * sidePadding + 300, QueueRow::height + rowGap);
}

bool QueueRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Only the release of the left button acts; every other event goes on to the view unhandled.
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QueueItem* entry = itemAt(index);
    if (!entry || mouse->button() != Qt::LeftButton) {
        return false;
    }
    const QRect cardRect = card(option.rect);
    const QueueRow::Geometry g =
        QueueRow::geometry(cardRect, StatusView::content(*entry), option.direction);
    // The hit area is the button grown by 4 pixels on each side, so a 20-pixel button takes clicks
    // in a 28-pixel square.
    if (!g.button.adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint())) {
        return false;
    }
    // The press may remove the row; let the view finish its event first.
    const QUuid id = entry->id();
    // The lambda keeps the id, not the entry pointer, and looks the entry up again among the
    // model's items. An entry removed in the meantime is not found, and nothing is pressed.
    QTimer::singleShot(0, this, [this, id] {
        for (const QueueItemRef& candidate : model_.items()) {
            if (candidate->id() == id) {
                QueueRow::pressButton(model_, *candidate);
                return;
            }
        }
    });
    // The release is consumed, so the view does not also treat it as a click on the row.
    return true;
}

bool QueueRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QueueItem* entry = itemAt(index);
    // Events other than tooltips, and rows without an entry, go to the base class.
    if (!entry || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const StatusView::Content status = StatusView::content(*entry);
    const QueueRow::Geometry g = QueueRow::geometry(card(option.rect), status, option.direction);
    QString tip;
    // Over the button, the tip is that button's tooltip; over the status, only a failed entry
    // shows its message. Anywhere else the tip is empty, so any open tooltip is hidden. Returning
    // true keeps the base class from showing a tip of its own.
    if (g.button.contains(event->pos())) {
        tip = QueueRow::button(*entry, model_.isRunning()).tooltip;
    } else if (g.status.contains(event->pos()) &&
               status.shape == StatusView::Content::Shape::failed) {
        tip = Bidi::labelMessage(entry->status().message());
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPos(), tip, view);
    }
    return true;
}

QueueList::QueueList(AppModel& model, bool targeted, QWidget* parent)
    : QListView(parent), model_(model), targeted_(targeted),
      queueModel_(new QueueListModel(model, this)), delegate_(new QueueRowDelegate(model, this)),
      spinnerTimer_(new QTimer(this)), overlay_(new DropOverlay(this)) {
    setObjectName(QStringLiteral("QueueList"));
    setModel(queueModel_);
    setItemDelegate(delegate_);
    // Uniform sizes let the view take one size hint for every row instead of asking each row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Tab reaches the list and the arrows move between its rows; a click leaves the focus where
    // it was.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::drawsItsOwn(*this);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each margin is 18 − 4 = 14. With the 4 pixels each cell keeps above and below its card, the
    // first and last cards end up 18 pixels from the edges.
    setViewportMargins(0, edgePadding - QueueRowDelegate::rowGap / 2, 0,
                       edgePadding - QueueRowDelegate::rowGap / 2);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, SystemStyle::windowBackground());
    colours.setColor(QPalette::Window, SystemStyle::windowBackground());
    setPalette(colours);
    setAutoFillBackground(true);
    // A right click emits customContextMenuRequested. For a scroll area the position comes in
    // viewport coordinates, which is what indexAt and showMenuOf expect.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &QueueList::showContextMenu);
    overlay_->setVisible(targeted_);
    spinnerTimer_->setInterval(80);
    connect(spinnerTimer_, &QTimer::timeout, this, &QueueList::tickSpinners);
    // followRun is also called once right away, so a list built while a run is in progress starts
    // its spinner timer at once.
    auto followRun = [this] {
        if (model_.isRunning()) {
            spinnerTimer_->start();
        } else {
            spinnerTimer_->stop();
        }
    };
    connect(&model_, &AppModel::isRunningChanged, this, followRun);
    followRun();
    // Rows move under a resting pointer when the list scrolls or loses rows: the highlight
    // follows whatever row is under it now.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &QueueList::hoverUnderPointer);
    // After a removal, the hover update waits one turn of the event loop, until the view has taken
    // in the remaining rows.
    connect(queueModel_, &QAbstractItemModel::rowsRemoved, this,
            [this] { QTimer::singleShot(0, this, &QueueList::hoverUnderPointer); });
}

void QueueList::hoverUnderPointer() {
    if (pointer_) {
        // Forces any pending item layout first, so indexAt sees the rows as they are now. Without
        // a pointer over the viewport, nothing is hovered anew.
        executeDelayedItemsLayout();
        hover(indexAt(*pointer_));
    }
}

QueueList::~QueueList() {
    // A list thrown away by a language switch leaves no entry marked as under the pointer.
    hover({});
}

void QueueList::setTargeted(bool targeted) {
    if (targeted != targeted_) {
        targeted_ = targeted;
        // raise keeps the overlay above the viewport, which is also a child of the list.
        overlay_->setVisible(targeted);
        overlay_->raise();
    }
}

void QueueList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The overlay covers the whole list, margins included, not just the viewport.
    overlay_->setGeometry(rect());
}

bool QueueList::viewportEvent(QEvent* event) {
    switch (event->type()) {
    // A move records the pointer and hovers the row under it; a leave forgets the pointer and
    // clears the hover. The event still goes on to QListView either way.
    case QEvent::MouseMove:
        pointer_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        hover(indexAt(*pointer_));
        break;
    case QEvent::Leave:
        pointer_.reset();
        hover({});
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void QueueList::hover(const QModelIndex& index) {
    // hovered_ is a persistent index, so it follows its row through insertions and removals and
    // turns invalid when its row goes. item() returns null for an out-of-range row such as -1, and
    // isValid guards an index whose row number happens to be in range.
    if (index == hovered_) {
        return;
    }
    if (QueueItemRef previous = queueModel_->item(hovered_.row()); previous && hovered_.isValid()) {
        previous->setHovered(false);
    }
    hovered_ = index;
    if (QueueItemRef current = queueModel_->item(index.row()); current && index.isValid()) {
        current->setHovered(true);
    }
}

void QueueList::showContextMenu(const QPoint& position) {
    showMenuOf(indexAt(position), position);
}

void QueueList::showMenuOf(const QModelIndex& index, const QPoint& position) {
    // The shared reference keeps the entry alive while the menu is open. A position over no row
    // opens no menu.
    const QueueItemRef entry = queueModel_->item(index.row());
    if (!entry) {
        return;
    }
    std::unique_ptr<QMenu> menu = QueueRow::contextMenu(model_, entry, this);
    // exec blocks until the menu closes; the unique_ptr then destroys it.
    menu->exec(viewport()->mapToGlobal(position));
}

void QueueList::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (!menuKey) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    // With no current row, the first row becomes current. On an empty queue, index(0) is invalid
    // and showMenuOf finds no entry, so no menu opens.
    QModelIndex index = currentIndex();
    if (!index.isValid()) {
        index = queueModel_->index(0);
        setCurrentIndex(index);
    }
    scrollTo(index);
    const QRect row = QueueRowDelegate::card(visualRect(index));
    // The menu opens at the bottom centre of the row's card, after scrolling the row into view.
    showMenuOf(index, QPoint(row.center().x(), row.bottom()));
}

void QueueList::focusInEvent(QFocusEvent* event) {
    QModelIndex index = currentIndex();
    if (!index.isValid() && queueModel_->rowCount() > 0) {
        // With no current row, the row at the viewport's horizontal middle, 8 pixels from the top,
        // is taken: the first row in view. If none is found there, row 0 is used.
        index = indexAt(QPoint(viewport()->width() / 2, QueueRowDelegate::rowGap));
        if (!index.isValid()) {
            index = queueModel_->index(0);
        }
        // NoUpdate makes the row current without selecting anything, in line with NoSelection.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    if (index.isValid()) {
        scrollTo(index);
    }
    QListView::focusInEvent(event);
}

void QueueList::tickSpinners() {
    // Only running rows on screen are repainted, each on its own.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The phase is the position within the current second, so a time ending in 250 ms gives 0.25.
    // Every spinner shares it, and it is set before the repaints so they draw the new phase.
    delegate_->setSpinnerPhase(double(now % 1000) / 1000.0);
    // An empty list has no row at the top, and nothing is repainted.
    const QModelIndex first = indexAt(QPoint(0, 0));
    if (!first.isValid()) {
        return;
    }
    for (int row = first.row(); row < queueModel_->rowCount(); ++row) {
        const QRect cell = visualRect(queueModel_->index(row));
        // The walk stops at the first cell that starts below the viewport, so rows off screen are
        // never touched.
        if (cell.top() > viewport()->height()) {
            break;
        }
        if (queueModel_->item(row)->status().is(QueueItem::Status::Case::running)) {
            viewport()->update(cell);
        }
    }
}

} // namespace vellora
