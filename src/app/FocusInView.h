#pragma once
// A control that takes the focus is brought into view: every scrolled area that holds it scrolls
// until it shows whole, with room for its focus ring.
#include <QObject>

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
    QWidget& window_;
};

} // namespace vellora
