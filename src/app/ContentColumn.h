#pragma once
// The window's main column, which takes dropped files: the hover sets the model's drop flag,
// a drop adds the files unless a run is going.
#include <QWidget>

namespace vellora {

class AppModel;

class ContentColumn final : public QWidget {
    Q_OBJECT
public:
    explicit ContentColumn(AppModel& model, QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    AppModel& model_;
};

} // namespace vellora
