#include "app/FocusInView.h"

#include "app/Drawing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>

namespace vellora {

FocusInView::FocusInView(QWidget& window) : QObject(&window), window_(window) {
    qApp->installEventFilter(this);
}

bool FocusInView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) {
        return QObject::eventFilter(watched, event);
    }
    auto* control = static_cast<QWidget*>(watched);
    // A click lands on what is in view already; a returning focus finds the view as it was.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (control->window() != &window_ || reason == Qt::MouseFocusReason ||
        reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) {
        return QObject::eventFilter(watched, event);
    }
    // Inner areas first, so that an outer one then brings the inner one's view along.
    const int room = Drawing::focusOutset + 4;
    for (QWidget* part = control->parentWidget(); part && part != &window_;
         part = part->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(part);
            area && area->widget() && area->widget()->isAncestorOf(control)) {
            area->ensureWidgetVisible(control, room, room);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vellora
