#pragma once
// The keyboard focus made visible: a ring in the accent colour around whichever control of the
// window has the focus, in either colour scheme. It follows the control as it moves, and is not
// shown for a focus that a click gave. A control that marks its own focus (the queue list marks
// its current row) is left to do so.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* control);
    void place();

    QWidget& window_;
    QPointer<QWidget> target_;
    QPointer<QWidget> ring_;
};

} // namespace vellora
