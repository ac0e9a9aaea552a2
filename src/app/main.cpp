// The application entry: one window over the one app model, its menu commands, files from the
// command line and from later launches, the window picture, and the quit.
#include "app/AppCommands.h"
#include "app/AppIcon.h"
#include "app/AppModel.h"
#include "app/BrandFont.h"
#include "app/ColorScheme.h"
#include "app/LaunchArguments.h"
#include "app/MainWindow.h"
#include "app/MenuKeys.h"
#include "app/QtTexts.h"
#include "app/QuitCleanup.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/WindowShot.h"
#include "pipeline/OfficeExporter.h"
#include "pipeline/WorkFolder.h"
#include "platform/LibraryEnvironment.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

using namespace vellora;

namespace {

// How long a quit waits for the conversions under way to end once their programs are ended.
constexpr std::chrono::milliseconds quitBound{2000};

std::filesystem::path currentFolder() {
    std::error_code error;
    return std::filesystem::current_path(error);
}

void applyLanguage(const AppModel& model, QtTexts& qtTexts) {
    QApplication::setLayoutDirection(model.arabic() ? Qt::RightToLeft : Qt::LeftToRight);
    qtTexts.follow(model.arabic());
}

// Files opened from outside reach the model in a task of their own.
void openLater(AppModel& model, SingleInstance::Files files) {
    QTimer::singleShot(0, &model, [&model, files = std::move(files)] {
        if (!files.empty()) {
            model.add(files);
        }
    });
}

// The temporary folders that processes of ours left behind when they ended without removing
// them (killed, crashed, or ended by a quit that could not wait).
void removeAbandonedFolders() {
    OfficeExporter::removeAbandonedFolders();
    try {
        WorkFolder::removeAbandoned();
    } catch (const std::exception&) {
        // A refused folder is refused again, with its message, by the conversion that needs it.
    }
}

} // namespace

int main(int argc, char** argv) {
    settleLibraryEnvironment(); // before Qt starts threads of its own
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vellora Orvin"));
    QApplication::setApplicationName(QStringLiteral("Vellora Orvin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vellora-orvin"));
    QApplication::setWindowIcon(AppIcon::icon());

    const LaunchArguments launch = parseLaunchArguments(argc, argv, currentFolder());

    // A window-picture launch is a process of its own.
    std::unique_ptr<SingleInstance> instance;
    if (!launch.shotPath) {
        if (const std::optional<QString> socket = SingleInstance::defaultSocketPath()) {
            instance = std::make_unique<SingleInstance>(*socket);
            if (instance->handOver(launch.files)) {
                return 0;
            }
        }
    }
    removeAbandonedFolders();

    AppModel& model = AppModel::shared();
    QApplication::setFont(BrandFont::windowFont());
    ColorScheme::follow();
    QtTexts qtTexts;
    MenuKeys menuKeys;
    applyLanguage(model, qtTexts);
    QObject::connect(&model, &AppModel::arabicChanged, &app,
                     [&model, &qtTexts] { applyLanguage(model, qtTexts); });

    MainWindow window(model);
    AppCommands commands(model, window);
    if (instance) {
        // A later launch brings the window forward, as opening a document would.
        instance->listen([&](SingleInstance::Files files) {
            openLater(model, std::move(files));
            window.raise();
            window.activateWindow();
        });
    }
    auto terminations = std::make_unique<TerminationSignals>([] { QApplication::quit(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        if (instance) {
            instance->close();
        }
    });
    window.show();
    if (!launch.files.empty()) {
        openLater(model, launch.files);
    }
    if (launch.shotPath) {
        WindowShot::schedule(*launch.shotPath);
    }

    const int status = QApplication::exec();
    terminations.reset(); // a second signal ends the process at once
    window.hide();
    if (!model.endForQuit(quitBound)) {
        // A conversion works on in this process (no program of its own to end): the process
        // ends without it, and without running anything that could wait for it.
        QuitCleanup::removeFoldersInUse(QuitCleanup::temporaryRoots());
        QuitCleanup::removeEmptyRoots();
        std::_Exit(status);
    }
    QuitCleanup::removeEmptyRoots();
    return status;
}
