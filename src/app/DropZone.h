#pragma once
// The empty window's invitation: a fan of cards, a title, "Choose Files…" and the format tags.
#include <QStringList>
#include <QWidget>

class QPushButton;
class QVariantAnimation;

namespace vellora {

class AppModel;

// The fanned cards with the arrow; the fan opens wider while files hover.
class DropIllustration final : public QWidget {
    Q_OBJECT
public:
    explicit DropIllustration(bool targeted, QWidget* parent = nullptr);
    void setTargeted(bool targeted);
    // 0 at rest, 1 fully open; follows a spring after each change of the target state.
    double openness() const { return openness_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double openness_;
    QVariantAnimation* animation_;
};

class DropZone final : public QWidget {
    Q_OBJECT
public:
    DropZone(AppModel& model, bool targeted, QStringList chips, QWidget* parent = nullptr);

    // The tags the main window passes, in this order.
    static QStringList defaultChips();

    void setTargeted(bool targeted);
    bool targeted() const { return targeted_; }
    QPushButton* chooseButton() const { return chooseButton_; }
    const QStringList& chips() const { return chips_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool targeted_;
    QStringList chips_;
    DropIllustration* illustration_;
    QPushButton* chooseButton_;
};

} // namespace vellora
