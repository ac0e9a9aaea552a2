/*
 * Fills the window's menu bar with a File menu (add files, quit) and an Export menu (export, stop,
 * remove finished, remove all), each action wired straight to a model slot. The actions it made
 * are kept so their enabled state can track the model's running flag and queue. The object is a
 * child of the window. A language switch rebuilds the whole bar from the event loop.
 */
#include "app/AppCommands.h"

#include "app/AppModel.h"
#include "model/Texts.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace vellora {

namespace {

// Each call looks the key up again, so texts follow the language current when the menu is built.
QString text(std::string_view key) {
    return QString::fromStdString(T(key));
}

} // namespace

AppCommands::AppCommands(AppModel& model, QMainWindow& window)
    : QObject(&window), model_(model), window_(window) {
    // The actions must exist before the signals connected below can call updateEnabled.
    build();
    connect(&model_, &AppModel::isRunningChanged, this, &AppCommands::updateEnabled);
    connect(&model_, &AppModel::itemsChanged, this, &AppCommands::updateEnabled);
    // After the switch has returned: the menus may be the ones in use.
    connect(&model_, &AppModel::arabicChanged, this,
            [this] { QTimer::singleShot(0, this, &AppCommands::build); });
}

void AppCommands::build() {
    QMenuBar* bar = window_.menuBar();
    bar->clear();
    // The bar only drops its actions: the menus it made belong to it and go with the old texts.
    qDeleteAll(bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
    bar->setFont(QApplication::font());

    QMenu* file = bar->addMenu(text("File"));
    // The receiver and slot given here are connected to the action's triggered signal.
    addFiles_ = file->addAction(text("Add Files…"), QKeySequence(Qt::CTRL | Qt::Key_O), &model_,
                                &AppModel::presentOpenPanel);
    file->addSeparator();
    // Ctrl+Q on every platform plug-in, as the other commands' keys are.
    file->addAction(text("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), qApp,
                    &QApplication::closeAllWindows);

    QMenu* exportMenu = bar->addMenu(text("Export"));
    export_ = exportMenu->addAction(text("Export"), QKeySequence(Qt::CTRL | Qt::Key_Return),
                                    &model_, &AppModel::start);
    stop_ = exportMenu->addAction(text("Stop After Current Files"),
                                  QKeySequence(Qt::CTRL | Qt::Key_Period), &model_,
                                  &AppModel::requestStop);
    exportMenu->addSeparator();
    removeFinished_ =
        exportMenu->addAction(text("Remove Finished"), &model_, &AppModel::removeFinished);
    removeAll_ = exportMenu->addAction(text("Remove All"),
                                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace),
                                       &model_, &AppModel::removeAll);
    // Newly made actions start enabled, so their state is set at once.
    updateEnabled();
}

// Export needs an idle run and a non-empty queue. Stop is enabled only while running. Both
// removals are enabled only while idle. Add Files and Quit are never disabled here.
void AppCommands::updateEnabled() {
    const bool running = model_.isRunning();
    export_->setEnabled(!running && !model_.items().empty());
    stop_->setEnabled(running);
    removeFinished_->setEnabled(!running);
    removeAll_->setEnabled(!running);
}

} // namespace vellora
