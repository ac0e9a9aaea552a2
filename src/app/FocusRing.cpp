#include "app/FocusRing.h"

#include "app/Drawing.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QTimer>

namespace vellora {

namespace {

const char* const ownFocus = "velloraDrawsItsOwnFocus";
const char* const showsFocus = "velloraShowsItsFocus";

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
    markOwn(nullptr);
    delete ring_.data();
}

QWidget* FocusRing::target() const {
    return ring_ && ring_->isVisible() ? target_.data() : nullptr;
}

void FocusRing::drawsItsOwn(QWidget& control) {
    control.setProperty(ownFocus, true);
}

bool FocusRing::shows(const QWidget& control) {
    return control.property(showsFocus).toBool();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // The focus that moves while a key press is handled was moved by the key; the press
        // is over once the event loop runs again.
        if (!keyPressing_) {
            keyPressing_ = true;
            QTimer::singleShot(0, this, [this] { keyPressing_ = false; });
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        if (keyboard_) {
            keyboard_ = false;
            follow(nullptr);
        }
        break;
    case QEvent::FocusIn:
        // Windows and styles hear of the focus too: only a control's own event counts.
        if (auto* control = qobject_cast<QWidget*>(watched)) {
            focusIn(*control, static_cast<QFocusEvent*>(event)->reason());
        }
        break;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if ((watched == target_ || watched == ownTarget_) && reason != Qt::PopupFocusReason &&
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

void FocusRing::focusIn(QWidget& control, Qt::FocusReason reason) {
    switch (reason) {
    case Qt::MouseFocusReason:
        keyboard_ = false;
        follow(nullptr);
        break;
    case Qt::PopupFocusReason:
    case Qt::ActiveWindowFocusReason:
        // The focus comes back to where it was: so does the ring, when it was shown.
        if (&control == target_) {
            place();
        } else if (&control == ownTarget_) {
            markOwn(&control);
        }
        break;
    default:
        // A hidden control hands its focus on with the reason of a Tab: only a key press
        // makes it the keyboard's.
        if (keyPressing_ && control.window() == &window_) {
            keyboard_ = true;
        }
        follow(keyboard_ ? &control : nullptr);
        break;
    }
}

void FocusRing::markOwn(QWidget* control) {
    if (ownTarget_ && ownTarget_ != control) {
        ownTarget_->setProperty(showsFocus, false);
        ownTarget_->update();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ownTarget_.data())) {
            area->viewport()->update();
        }
    }
    ownTarget_ = control;
    if (control) {
        control->setProperty(showsFocus, true);
        control->update();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) {
            area->viewport()->update();
        }
    }
}

void FocusRing::follow(QWidget* control) {
    if (control && control->window() != &window_) {
        // A panel of its own: the ring comes back with the focus when the panel closes.
        if (ring_) {
            ring_->hide();
        }
        return;
    }
    const bool own = control && control->property(ownFocus).toBool();
    target_ = own ? nullptr : control;
    markOwn(own ? control : nullptr);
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
