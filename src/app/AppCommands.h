#pragma once
// The menu commands of the window: File's "Add Files…" and the Export menu. Their enabled
// states follow the model; a language switch builds them anew.
#include <QObject>

class QAction;
class QMainWindow;

namespace vellora {

class AppModel;

class AppCommands final : public QObject {
public:
    AppCommands(AppModel& model, QMainWindow& window);

    QAction* addFiles() const { return addFiles_; }
    QAction* exportFiles() const { return export_; }
    QAction* stop() const { return stop_; }
    QAction* removeFinished() const { return removeFinished_; }
    QAction* removeAll() const { return removeAll_; }

private:
    void build();
    void updateEnabled();

    AppModel& model_;
    QMainWindow& window_;
    QAction* addFiles_ = nullptr;
    QAction* export_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* removeFinished_ = nullptr;
    QAction* removeAll_ = nullptr;
};

} // namespace vellora
