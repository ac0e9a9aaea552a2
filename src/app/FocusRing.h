#pragma once
// The keyboard focus made visible: a ring in the accent colour around whichever control of the
// window has the focus, in either colour scheme. It follows the control as it moves. As in GTK
// and KDE, it shows only once a key has moved the focus, and until the mouse is used again. A
// control that marks its own focus (the queue list marks its current row) is left to do so, and
// asks `shows` whether to.
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vellora {

class FocusRing final : public QObject {
    Q_OBJECT
public:
    explicit FocusRing(QWidget& window);
    ~FocusRing() override;

    // The control the ring stands around; null when none is shown.
    QWidget* target() const;

    // Marks a control that draws its own focus.
    static void drawsItsOwn(QWidget& control);
    // Whether such a control should draw its focus now.
    static bool shows(const QWidget& control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusIn(QWidget& control, Qt::FocusReason reason);
    void follow(QWidget* control);
    void place();
    void markOwn(QWidget* control);

    QWidget& window_;
    QPointer<QWidget> target_;
    QPointer<QWidget> ownTarget_; // a control that draws its own focus, told to
    QPointer<QWidget> ring_;
    bool keyboard_ = false;    // a key moved the focus since the mouse was last used
    bool keyPressing_ = false; // a key press is being handled
};

} // namespace vellora
