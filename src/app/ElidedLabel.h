#pragma once
// A single-line label shortened with "…" where its room ends. The text is cut first and then
// made ready to draw by `shape` (its direction marks), so that the cut never splits a mark from
// its pair.
#include <QLabel>
#include <functional>

namespace vellora {

class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setShape(std::function<QString(const QString&)> shape);
    // The text as drawn in `width`.
    QString shownText(int width) const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    std::function<QString(const QString&)> shape_;
};

} // namespace vellora
