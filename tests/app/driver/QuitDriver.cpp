// Loaded into the real application by the quit tests (LD_PRELOAD): plays the user who clicks
// Export once the queue holds files and, when the test's trigger file appears, quits the way the
// test names ("ctrl-q": the Quit command of the File menu, "close": the window's close button).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace {

// The programs that the application starts must not load this library.
[[maybe_unused]] const bool unset = [] {
    ::unsetenv("LD_PRELOAD");
    return true;
}();

QMainWindow* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

void quitAsTheUser(QMainWindow& window, const QByteArray& way) {
    if (way == "close") {
        window.close();
        return;
    }
    // The offscreen platform activates no window, so a key press reaches no shortcut: the command
    // that Ctrl+Q stands for is chosen from its menu instead.
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
            action->trigger();
            return;
        }
    }
}

void drive() {
    const bool clickExport = qgetenv("VELLORA_DRIVER_EXPORT") == "1";
    const QString trigger = qEnvironmentVariable("VELLORA_DRIVER_TRIGGER");
    const QByteArray way = qgetenv("VELLORA_DRIVER_QUIT");
    auto* timer = new QTimer(qApp);
    auto exported = std::make_shared<bool>(!clickExport);
    auto quitting = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        QMainWindow* window = mainWindow();
        if (!window) {
            return;
        }
        if (!*exported) {
            auto* button = window->findChild<QAbstractButton*>(QStringLiteral("export"));
            if (button && button->isEnabled() && button->isVisible()) {
                *exported = true;
                button->click();
            }
        }
        if (!*quitting && !way.isEmpty() && !trigger.isEmpty() && QFileInfo::exists(trigger)) {
            *quitting = true;
            quitAsTheUser(*window, way);
        }
    });
    timer->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
