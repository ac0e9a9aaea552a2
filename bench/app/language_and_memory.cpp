// The window's language switch and its memory over long use, on the offscreen platform:
//   switch of language with 2,000 queued files, to the next painted window: < 0.3 s
//   memory after 200 switches of language: within 10 % of where it started
//   memory after 20 runs of 100 files: within 10 % of where it started
// Resident memory is read from /proc and is what the goal is about; "live" is what stays after
// handing all freed memory back to the system, for comparison.
#include "app/AppCommands.h"
#include "app/AppModel.h"
#include "app/MainWindow.h"
#include "app/MenuKeys.h"
#include "app/QtTexts.h"
#include "model/Texts.h"
#include "ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>

using namespace vellora;

namespace {

// Conversions that finish at once, so a run goes through its whole life quickly.
AppServices instantServices() {
    AppServices services;
    services.makeConverter = [](const ExportSettings&, const std::string&, bool) {
        return [](const std::filesystem::path& url, const AppServices::Progress& progress) {
            progress(LocalText::of([] { return T("Preparing…"); }));
            // Working memory of the size a decoded picture takes, freed on the worker.
            std::vector<unsigned char> picture(12'000'000);
            for (std::size_t i = 0; i < picture.size(); i += 4096) {
                picture[i] = static_cast<unsigned char>(i);
            }
            ConversionResult result;
            result.outputs = {std::filesystem::path(url).replace_extension(".out.pdf")};
            result.inputBytes = 2'600'000;
            result.outputBytes = 710'000;
            result.notes = {LocalText::foreign("Pictures above 150 ppi resized")};
            return result;
        };
    };
    services.quitAppsLaunchedForExport = [] {};
    services.processorCount = 8;
    return services;
}

std::vector<std::filesystem::path> makeFiles(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder / ("file " + std::to_string(i) + ".pdf"));
        std::ofstream(files.back()) << "%PDF";
    }
    return files;
}

using bench::residentMegabytes;

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

struct Memory {
    double resident;
    double live;
};

Memory memory() {
    Memory m;
    settle();
    m.resident = residentMegabytes();
    malloc_trim(0);
    m.live = residentMegabytes();
    return m;
}

int menuCount() {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        count += qobject_cast<QMenu*>(widget) != nullptr;
    }
    return count;
}

void reportMemory(const char* what, const Memory& before, const Memory& after) {
    const double growth = (after.resident - before.resident) / before.resident * 100;
    std::printf("%-40s resident %.1f -> %.1f MB, live %.1f -> %.1f MB (%+.1f %%, goal within 10 %%)"
                " %s\n",
                what, before.resident, after.resident, before.live, after.live, growth,
                growth <= 10 ? "ok" : "MISSED");
}

// One switch of language, until the window has been painted again in the new language.
double switchLanguage(AppModel& model, MainWindow& window, QtTexts& qtTexts) {
    QElapsedTimer timer;
    timer.start();
    const bool arabic = !model.arabic();
    QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight); // as main does
    qtTexts.follow(arabic);
    model.setArabic(arabic);
    settle();
    window.repaint();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QApplication::setOrganizationName(QStringLiteral("Vellora Orvin Bench"));
    QApplication::setApplicationName(QStringLiteral("Vellora Orvin Bench"));
    const std::filesystem::path root = scratch.path().toStdString();

    AppModel model(instantServices());
    model.setArabic(false);
    model.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    QtTexts qtTexts;
    MenuKeys menuKeys;
    MainWindow window(model);
    AppCommands commands(model, window);
    window.resize(1180, 760);
    window.show();
    settle();

    // Language switch with 2,000 queued files.
    model.add(makeFiles(root / "two thousand", 2000));
    for (const QueueItemRef& entry : model.items()) {
        // Finished rows, as after a run: sizes, duration, badge and note to show.
        ConversionResult result;
        result.outputs = {std::filesystem::path(entry->url()).replace_extension(".out.pdf")};
        result.inputBytes = 2'600'000;
        result.outputBytes = 710'000;
        result.notes = {LocalText::foreign("Pictures above 150 ppi resized")};
        entry->setResult(result);
        entry->setDuration(1.4);
        entry->setStatus(QueueItem::Status::done());
    }
    settle();
    window.repaint();
    double slowest = 0, total = 0;
    constexpr int timed = 10;
    for (int i = 0; i < timed; ++i) {
        const double seconds = switchLanguage(model, window, qtTexts);
        slowest = std::max(slowest, seconds);
        total += seconds;
    }
    std::printf("%-40s mean %.3f s, slowest %.3f s (goal < 0.3 s) %s\n",
                "language switch, 2,000 queued files", total / timed, slowest,
                slowest < 0.3 ? "ok" : "MISSED");
    model.removeAll();
    settle();

    // Memory over 200 switches.
    for (int i = 0; i < 4; ++i) {
        switchLanguage(model, window, qtTexts); // the first switches fill caches that stay
    }
    const int menusBefore = menuCount();
    const Memory beforeSwitches = memory();
    for (int i = 0; i < 200; ++i) {
        switchLanguage(model, window, qtTexts);
    }
    const Memory afterSwitches = memory();
    reportMemory("200 language switches", beforeSwitches, afterSwitches);
    std::printf("%-40s %d -> %d\n", "menus in the application", menusBefore, menuCount());

    // Memory over 20 runs of 100 files.
    auto runOnce = [&](int run) {
        model.add(makeFiles(root / ("run " + std::to_string(run)), 100));
        model.start();
        while (model.isRunning()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        settle();
        window.repaint();
        model.removeAll();
        settle();
    };
    const Memory beforeRuns = memory();
    for (int run = 0; run < 20; ++run) {
        runOnce(run);
    }
    const Memory afterRuns = memory();
    reportMemory("20 runs of 100 files", beforeRuns, afterRuns);
    return 0;
}
