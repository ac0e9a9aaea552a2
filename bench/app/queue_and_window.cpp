// The application's speed and memory goals, on the offscreen platform:
//   add of a folder of 10,000 files, into an empty queue and into one of 10,000 entries: < 1 s each
//   start-up to the first painted window: < 0.5 s
//   memory with 10,000 queued entries shown in the window: < 200 MB
#include "app/AppModel.h"
#include "app/MainWindow.h"
#include "ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

using namespace vellora;

namespace {

// Services whose converter factory returns an empty Convert, so nothing is converted and only the
// queue and the window are measured.
AppServices idleServices() {
    AppServices services;
    services.makeConverter = [](const ExportSettings&, const std::string&, bool) {
        return AppServices::Convert{};
    };
    return services;
}

void makeFolder(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder / ("file " + std::to_string(i) + ".pdf")) << "%PDF";
    }
}

// Event filter that only records that a paint event reached the window it watches. It returns
// false, so the paint still goes on to the window.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return false;
    }
};

using bench::residentMegabytes;

void report(const char* what, double value, double goal, const char* unit) {
    std::printf("%-52s %9.3f %s (goal < %.1f %s) %s\n", what, value, unit, goal, unit,
                value < goal ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    // Set unconditionally, so any platform already chosen in the environment is overridden.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer launch;
    // The clock starts before QApplication is built, so its construction counts toward the 0.5 s
    // start-up goal.
    launch.start();
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QApplication::setOrganizationName(QStringLiteral("Vellora Orvin"));
    QApplication::setApplicationName(QStringLiteral("Vellora Orvin"));

    AppModel model(idleServices());
    MainWindow window(model);
    FirstPaint paint;
    window.installEventFilter(&paint);
    window.show();
    // Events are pumped until the filter has seen a paint, so the time includes the first real
    // drawing of the window.
    while (!paint.painted) {
        QCoreApplication::processEvents();
    }
    report("start-up to the first painted window", launch.elapsed() / 1000.0, 0.5, "s");

    const std::filesystem::path root = scratch.path().toStdString();
    makeFolder(root / "first", 10000);
    makeFolder(root / "second", 10000);

    QElapsedTimer timer;
    timer.start();
    model.add({root / "first"});
    // One pass of the event loop is timed with the add, so work that the add posts to the window
    // is counted.
    QCoreApplication::processEvents();
    report("add 10,000 files to an empty queue", timer.elapsed() / 1000.0, 1.0, "s");

    timer.restart();
    model.add({root / "second"});
    QCoreApplication::processEvents();
    report("add 10,000 files to a queue of 10,000", timer.elapsed() / 1000.0, 1.0, "s");

    timer.restart();
    // The same folder a third time, with no event processing afterwards, so only the add call
    // itself is timed.
    model.add({root / "second"});
    report("add the same 10,000 again (all duplicates)", timer.elapsed() / 1000.0, 1.0, "s");

    // Cuts the queue back to its first 10,000 entries, which requires at least that many to be
    // queued. Twenty passes of the event loop then let the window catch up before resident memory
    // is read.
    model.setItems(std::vector<QueueItemRef>(model.items().begin(), model.items().begin() + 10000));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    report("memory with 10,000 queued entries", residentMegabytes(), 200, "MB");
    return 0;
}
