#pragma once
// The application's one window: toolbar, banners, drop zone or queue, bottom bar, inspector.
#include <QMainWindow>

namespace vellora {

class AppModel;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
};

} // namespace vellora
