#pragma once
// A large button filled with the accent colour: white symbol and title.
#include <QPushButton>
#include <string>

namespace vellora {

class ProminentButton final : public QPushButton {
    Q_OBJECT
public:
    // `padding` is the extra room on either side of the label.
    ProminentButton(std::string symbol, const QString& title, QWidget* parent = nullptr,
                    int padding = 10);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    int padding_;
};

} // namespace vellora
