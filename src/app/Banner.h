#pragma once
// A message strip above the window's content: symbol, wrapping text, optional action, close.
#include "model/LocalText.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace vellora {

class Banner final : public QWidget {
    Q_OBJECT
public:
    // The text reads in the interface's direction when it is ours, else in its own.
    Banner(std::string symbol, QColor tint, const LocalText& text,
           std::optional<QString> actionTitle, std::function<void()> action,
           std::function<void()> onClose, QWidget* parent = nullptr);
    // A text as it is, of unknown language.
    Banner(std::string symbol, QColor tint, const QString& text, std::optional<QString> actionTitle,
           std::function<void()> action, std::function<void()> onClose, QWidget* parent = nullptr);

    QString text() const;
    QPushButton* actionButton() const { return actionButton_; } // null without an action title
    QToolButton* closeButton() const { return closeButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
    QString text_;
    QLabel* textLabel_ = nullptr;
    QPushButton* actionButton_ = nullptr;
    QToolButton* closeButton_ = nullptr;
};

} // namespace vellora
