#include "app/FocusInView.h"

#include "app/Drawing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <utility>

namespace vellora {

namespace {

// How far a view `length` long must move along one axis to show [start, end) whole: the least
// move, or, for a span longer than the view, the one that shows its start.
int shift(int start, int end, int length) {
    if (start < 0 || end - start > length) {
        return start;
    }
    return std::max(end - length, 0);
}

void bringIntoView(QScrollArea& area, const QWidget& control, int room) {
    const QRect wanted = QRect(control.mapTo(area.viewport(), QPoint(0, 0)), control.size())
                             .adjusted(-room, -room, room, room);
    const QSize view = area.viewport()->size();
    QScrollBar* vertical = area.verticalScrollBar();
    vertical->setValue(vertical->value() +
                       shift(wanted.top(), wanted.top() + wanted.height(), view.height()));
    // A right-to-left area starts at its right edge, and its bar moves the content rightwards.
    const int start =
        area.isRightToLeft() ? view.width() - wanted.left() - wanted.width() : wanted.left();
    QScrollBar* horizontal = area.horizontalScrollBar();
    horizontal->setValue(horizontal->value() + shift(start, start + wanted.width(), view.width()));
}

} // namespace

FocusInView::FocusInView(QWidget& window) : QObject(&window), window_(window) {
    qApp->installEventFilter(this);
}

bool FocusInView::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusOut) {
        leaving_ = static_cast<QWidget*>(watched);
    } else if (event->type() == QEvent::FocusIn) {
        focusIn(*static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
    }
    return QObject::eventFilter(watched, event);
}

void FocusInView::focusIn(QWidget& control, Qt::FocusReason reason) {
    const QPointer<QWidget> left = std::exchange(leaving_, nullptr);
    const bool handedOn = left && left != &control && (!left->isEnabled() || !left->isVisible());
    // A click lands on what is in view already; a returning focus finds the view as it was.
    if (control.window() != &window_ || handedOn || reason == Qt::MouseFocusReason ||
        reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) {
        return;
    }
    // Inner areas first, so that an outer one then brings the inner one's view along.
    const int room = Drawing::focusOutset + 4;
    for (QWidget* part = control.parentWidget(); part && part != &window_;
         part = part->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(part);
            area && area->widget() && area->widget()->isAncestorOf(&control)) {
            bringIntoView(*area, control, room);
        }
    }
}

} // namespace vellora
