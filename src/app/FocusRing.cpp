#include "app/FocusRing.h"

#include "app/Drawing.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace vellora {

namespace {

const char* const ownFocus = "velloraDrawsItsOwnFocus";

// The ring itself: drawn over the control's neighbours, and never in the way of the pointer.
class Ring final : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Drawing::focusRing(painter, QRectF(rect()), 6 + Drawing::focusOutset);
    }
};

} // namespace

FocusRing::FocusRing(QWidget& window) : QObject(&window), window_(window) {
    qApp->installEventFilter(this);
}

FocusRing::~FocusRing() {
    delete ring_.data();
}

QWidget* FocusRing::target() const {
    return ring_ && ring_->isVisible() ? target_.data() : nullptr;
}

void FocusRing::drawsItsOwn(QWidget& control) {
    control.setProperty(ownFocus, true);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        // Windows and styles hear of the focus too: only a control's own event counts.
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control) {
            break;
        }
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::MouseFocusReason:
            follow(nullptr);
            break;
        case Qt::PopupFocusReason:
        case Qt::ActiveWindowFocusReason:
            // The focus comes back to where it was: so does the ring, when it was shown.
            if (control == target_) {
                place();
            }
            break;
        default:
            follow(control);
            break;
        }
        break;
    }
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (watched == target_ && reason != Qt::PopupFocusReason &&
            reason != Qt::ActiveWindowFocusReason) {
            follow(nullptr);
        }
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // The control, or a part that holds it (a scrolled form), moved.
        if (target_ && ring_ && watched != ring_ &&
            (watched == target_ ||
             (watched->isWidgetType() && static_cast<QWidget*>(watched)->isAncestorOf(target_)))) {
            place();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void FocusRing::follow(QWidget* control) {
    if (control && control->window() != &window_) {
        // A panel of its own: the ring comes back with the focus when the panel closes.
        if (ring_) {
            ring_->hide();
        }
        return;
    }
    target_ = control && !control->property(ownFocus).toBool() ? control : nullptr;
    place();
}

void FocusRing::place() {
    QWidget* control = target_.data();
    if (!control || !control->isVisible() || !control->hasFocus()) {
        if (ring_) {
            ring_->hide();
        }
        return;
    }
    // The ring belongs to the window, over everything; only a scrolled area that holds the
    // control cuts it, where the control itself goes out of sight.
    if (!ring_) {
        ring_ = new Ring(&window_);
    }
    const int out = Drawing::focusOutset;
    const QRect ring(control->mapTo(&window_, QPoint(-out, -out)),
                     control->size() + QSize(2 * out, 2 * out));
    QRegion visible(ring);
    for (QWidget* part = control->parentWidget(); part && part != &window_;
         part = part->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(part->parentWidget())) {
            visible &= QRect(part->mapTo(&window_, QPoint(0, 0)), part->size());
        }
    }
    if (visible.isEmpty()) {
        ring_->hide();
        return;
    }
    ring_->setGeometry(ring);
    ring_->setMask(visible.translated(-ring.topLeft()));
    ring_->raise();
    ring_->show();
    ring_->update();
}

} // namespace vellora
