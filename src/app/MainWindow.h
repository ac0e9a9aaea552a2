#pragma once
// The application's one window: toolbar, banners, drop zone or queue, bottom bar, inspector.
#include <QMainWindow>

class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vellora {

class AppModel;
class DropZone;
class FocusRing;
class InspectorView;
class QueueList;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

private:
    // Builds the toolbar and the content for the current language. A language switch builds
    // the toolbar, the drop zone and the banners anew; the queue list, the bottom bar and the
    // inspector stay and take the new language in place.
    void build();
    void switchLanguage();
    void applyDirection();
    QWidget* buildColumn();
    void buildToolbar();
    DropZone* buildDropZone();
    void showBanners();
    void showMiddle();
    void showSubtitle();

    AppModel& model_;
    QToolBar* toolbar_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* banners_ = nullptr;
    QStackedWidget* middle_ = nullptr;
    DropZone* dropZone_ = nullptr;
    QueueList* queueList_ = nullptr;
    InspectorView* inspector_ = nullptr;
    FocusRing* focusRing_ = nullptr;
    bool switchPending_ = false;
};

} // namespace vellora
