#pragma once
// A control that takes the focus is brought into view: every scrolled area that holds it scrolls
// until it shows whole, with room for its focus ring. A control that is disabled or hidden hands
// its focus on (a run that starts or ends does so), and that hand-over moves no view: only the
// user moves the focus.
#include <QObject>
#include <QPointer>

class QWidget;

namespace vellora {

class FocusInView final : public QObject {
    Q_OBJECT
public:
    // Watches the controls of `window`.
    explicit FocusInView(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusIn(QWidget& control, Qt::FocusReason reason);

    QWidget& window_;
    QPointer<QWidget> leaving_; // the control that last lost the focus
};

} // namespace vellora
