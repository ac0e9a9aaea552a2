// Pictures of the main window in fixed states, and the repaint time of a long queue.
//
//   bench_app_window --shots DIR      writes the pictures listed in shotStates() into DIR
//   bench_app_window --repaint [N]    times full repaints of a queue of N entries (10,000)
//
// Runs on the offscreen platform with a settings store of its own; the user's settings are
// never read or written.
#include "app/AppCommands.h"
#include "app/AppModel.h"
#include "app/MainWindow.h"
#include "app/MenuKeys.h"
#include "app/QtTexts.h"
#include "app/QueueList.h"
#include "model/Texts.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

using namespace vellora;

namespace {

// Conversions that wait until the program lets them end, so a run can be pictured.
struct HeldRun {
    // Shared by the GUI thread, which calls release, and the threads running conversions. open
    // starts false and is never reset, so a single release lets every waiting and every later
    // conversion finish.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;

    AppServices services() {
        AppServices services;
        // The lambdas capture this, so the HeldRun must outlive the model and any conversion still
        // waiting. Each conversion reports one progress text, then blocks until open is set.
        services.makeConverter = [this](const ExportSettings&, const std::string&, bool) {
            return [this](const std::filesystem::path& url, const AppServices::Progress& progress) {
                progress(LocalText::foreign("Exporting slides with Keynote…"));
                std::unique_lock lock(mutex);
                // The predicate form returns at once if release came first, and it ignores
                // spurious wakeups.
                released.wait(lock, [this] { return open; });
                ConversionResult result;
                result.outputs = {std::filesystem::path(url).replace_extension(".out.pdf")};
                result.inputBytes = 1000;
                result.outputBytes = 500;
                return result;
            };
        };
        services.quitAppsLaunchedForExport = [] {};
        services.processorCount = 2;
        return services;
    }
    // open is set under the lock before notifying, so a waiter that is checking the predicate
    // cannot miss the change.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
};

// Pumps events for a fixed time, 150 ms by default, rather than until the queue is empty, so
// timers and layout passes get a chance to run.
void settle(int milliseconds = 150) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Six files filled with 'x' whose sizes grow by 91,000 bytes each: 240,000 bytes for the first,
// 331,000 for the second, up to 695,000 for the sixth. Their names carry the document types.
std::vector<std::filesystem::path> sampleFiles(const QTemporaryDir& folder) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"Quarterly review.pptx", "Annual report 2026.docx", "Budget.xlsx",
                             "Product sheet.pdf", "Team photo.heic", "Keynote deck.key"}) {
        const auto file = std::filesystem::path(folder.path().toStdString()) / name;
        QFile out(QString::fromStdString(file.string()));
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(int(240000 + files.size() * 91000), 'x'));
        files.push_back(file);
    }
    return files;
}

// One entry in each status: ready, queued, running, done, failed, skipped.
void showEveryStatus(AppModel& model, const std::vector<std::filesystem::path>& files) {
    using Status = QueueItem::Status;
    // The indexes 1 to 5 below rely on all six sample files being added in order. Entry 0 keeps
    // the state it was added in.
    model.add(files);
    const auto& items = model.items();
    items[1]->setStatus(Status::queued());
    items[2]->setStatus(Status::running(
        QString::fromStdString(T("Compressing pictures (%@)…", "150 ppi · JPEG 75%"))));
    ConversionResult result;
    result.outputs = {files[3]};
    result.inputBytes = items[3]->bytes();
    // The output is 38 % of the input, multiplied before dividing so that integer division loses
    // less.
    result.outputBytes = items[3]->bytes() * 38 / 100;
    result.notes = {LocalText::foreign("Pictures above 150 ppi resized")};
    items[3]->setResult(result);
    items[3]->setDuration(3.4);
    items[3]->setStatus(Status::done());
    items[4]->setStatus(Status::failed(QString::fromStdString(
        T("Invalid page range “%@”. Use a form like 1-3, 5, 8-", "3-1, 5, 8-"))));
    items[5]->setStatus(Status::skipped());
}

// The open panel and a text field's menu, which are Qt's own, in the language.
bool panelShots(const QString& folder, bool arabic) {
    // Each panel shot starts from an empty settings store, which main points at a temporary
    // folder.
    QSettings().clear();
    HeldRun held;
    AppModel model(held.services());
    model.setArabic(arabic);
    QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
    MainWindow window(model);
    AppCommands commands(model, window);
    window.resize(1180, 760);
    window.show();
    settle();
    const QString language = arabic ? QStringLiteral("ar") : QStringLiteral("en");
    // The second entry of the menu bar is taken as the export menu, so this depends on the menu
    // bar's order.
    QMenu* exportMenu = window.menuBar()->actions().at(1)->menu();
    exportMenu->popup(window.mapToGlobal(QPoint(300, 30)));
    settle();
    const bool menuSaved =
        exportMenu->grab().save(QStringLiteral("%1/export-menu-%2.png").arg(folder, language));
    exportMenu->close();
    bool saved = false;
    // The timer is armed before presentOpenPanel. If the panel runs modally, it is grabbed and
    // closed from within its own event loop after 600 ms, which lets presentOpenPanel return.
    QTimer::singleShot(600, [&] {
        if (QWidget* panel = QApplication::activeModalWidget()) {
            saved = panel->grab().save(QStringLiteral("%1/open-panel-%2.png").arg(folder, language));
            panel->close();
        }
    });
    model.presentOpenPanel();
    // Found by object name. The standard context menu is owned here through unique_ptr and is
    // freed when the function returns.
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("fileSuffix"));
    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    menu->popup(window.mapToGlobal(QPoint(200, 200)));
    settle();
    // saved covers the panel and field grabs, and menuSaved covers the export menu. The two paths
    // are printed only when saved is true, and the function succeeds only when all three grabs
    // succeed.
    saved = menu->grab().save(QStringLiteral("%1/field-menu-%2.png").arg(folder, language)) && saved;
    menu->close();
    if (saved) {
        std::printf("%s/open-panel-%s.png\n%s/field-menu-%s.png\n", qPrintable(folder),
                    qPrintable(language), qPrintable(folder), qPrintable(language));
    }
    return saved && menuSaved;
}

int shots(const QString& folder) {
    QDir().mkpath(folder);
    const QTemporaryDir sources;
    const auto files = sampleFiles(sources);
    // make sets up the model after the window is shown. The optional shown step then runs after a
    // settle, for focus or scrolling that needs a laid-out window.
    struct State {
        const char* name;
        std::function<void(AppModel&, HeldRun&)> make;
        std::function<void(MainWindow&)> shown = {}; // after the window is shown: focus, scroll
    };
    // Returns a step that activates the window and gives Tab focus to the child with that object
    // name. If there is no such child, focus is left as it is.
    auto focus = [](const char* name) {
        return [name](MainWindow& window) {
            QApplication::setActiveWindow(&window);
            if (auto* control = window.findChild<QWidget*>(QString::fromLatin1(name))) {
                control->setFocus(Qt::TabFocusReason);
            }
        };
    };
    auto customFolder = [](AppModel& model) {
        model.updateSettings([](ExportSettings& s) {
            s.saveNextToOriginal = false;
            // A folder path that mixes right-to-left and left-to-right text, for the destination
            // display.
            s.outputFolderPath = "/srv/تقارير/Q3 2026";
        });
    };
    auto format = [](OutputFormat f) {
        return [f](AppModel& model, HeldRun&) {
            model.updateSettings([f](ExportSettings& s) { s.format = f; });
        };
    };
    const State states[] = {
        {"empty", [](AppModel&, HeldRun&) {}},
        {"queue", [&](AppModel& model, HeldRun&) { showEveryStatus(model, files); }},
        {"running",
         [&](AppModel& model, HeldRun&) {
             model.add(files);
             model.start();
         }},
        {"inspector-pdf", format(OutputFormat::pdf)},
        {"inspector-picture", format(OutputFormat::jpeg)},
        {"inspector-text", format(OutputFormat::txt)},
        {"inspector-pptx", format(OutputFormat::pptx)},
        {"narrow", [&](AppModel& model, HeldRun&) {
             showEveryStatus(model, files);
             customFolder(model);
         }},
        {"focus-tile", format(OutputFormat::pdf), focus("png")},
        {"focus-preset", format(OutputFormat::pdf), focus("balanced")},
        {"focus-row",
         [&](AppModel& model, HeldRun&) { showEveryStatus(model, files); },
         [](MainWindow& window) {
             QApplication::setActiveWindow(&window);
             auto* list = window.findChild<QueueList*>();
             list->setFocus(Qt::TabFocusReason);
             // Row 3 is the entry that showEveryStatus marks as done, with its result and note.
             list->setCurrentIndex(list->model()->index(3, 0));
         }},
        {"destination-running",
         [&](AppModel& model, HeldRun&) {
             customFolder(model);
             model.add(files);
             model.start();
         },
         [](MainWindow& window) {
             // Scrolls the inspector to its bottom, where the destination is shown while a run is
             // going.
             auto* inspector = window.findChild<QScrollArea*>(QStringLiteral("InspectorView"));
             inspector->verticalScrollBar()->setValue(inspector->verticalScrollBar()->maximum());
         }},
    };
    QtTexts qtTexts; // Qt's own texts in the language, as the application has them
    MenuKeys menuKeys;
    // Every state is drawn in English and then in Arabic, and the panel shots follow for each
    // language.
    for (bool arabic : {false, true}) {
        qtTexts.follow(arabic);
        for (const State& state : states) {
            // Each state gets cleared settings, a fresh HeldRun and a fresh model, so no state
            // inherits another's queue or settings.
            QSettings().clear();
            HeldRun held;
            AppModel model(held.services());
            model.setArabic(arabic);
            // As the application entry does for the chosen language.
            QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
            // The notice is set before the window is built, for the two states that show the
            // queue.
            if (std::string(state.name) == "running" || std::string(state.name) == "queue") {
                model.setNotice(
                    QString::fromStdString(T("%@ unsupported were skipped.", filesPhrase(2))));
            }
            MainWindow window(model);
            if (std::string(state.name) == "narrow") {
                // "narrow" alone is drawn at 980 x 640, to show the smaller layout.
                window.resize(980, 640);
            } else {
                window.resize(1180, 760);
            }
            window.show();
            state.make(model, held);
            settle();
            if (state.shown) {
                state.shown(window);
                settle();
            }
            const QString path =
                QStringLiteral("%1/%2-%3.png").arg(folder, state.name, arabic ? "ar" : "en");
            if (!window.grab().save(path)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                return 1;
            }
            std::printf("%s\n", qPrintable(path));
            // Released before the wait, because otherwise the held conversions of the running
            // states never end and the loop below never exits. held is destroyed at the end of
            // each pass, so its conversions must have finished by then.
            held.release();
            while (model.isRunning()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        }
        if (!panelShots(folder, arabic)) {
            return 1;
        }
    }
    return 0;
}

int repaint(int count) {
    HeldRun held;
    AppModel model(held.services());
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
        // The paths point into a folder that does not exist, and no files are created for them.
        files.emplace_back("/nonexistent/queue/file " + std::to_string(i) + ".pdf");
    }
    QElapsedTimer timer;
    timer.start();
    model.add(files);
    // The add is timed before any window exists, so this time does not include building or drawing
    // the list.
    const qint64 addMs = timer.elapsed();
    MainWindow window(model);
    window.resize(1180, 760);
    window.show();
    settle();
    auto* list = window.findChild<QueueList*>();
    constexpr int frames = 200;
    timer.restart();
    for (int frame = 0; frame < frames; ++frame) {
        // The scroll position moves by 997 each frame, modulo the scroll range, so frames land on
        // scattered rows. With a range of 9,000, frame 9 is at 8,973 and frame 10 at 970. max(1,
        // …) avoids a modulo by zero when the list cannot scroll.
        list->verticalScrollBar()->setValue((frame * 997) %
                                            std::max(1, list->verticalScrollBar()->maximum()));
        // repaint draws at once instead of scheduling an update, so each frame's drawing falls
        // inside the timed loop.
        list->viewport()->repaint();
    }
    const double frameMs = double(timer.nsecsElapsed()) / 1e6 / frames;

    // One progress step of one entry: only its row is repainted.
    const auto& entry = model.items()[std::size_t(list->indexAt(QPoint(10, 30)).row())];
    timer.restart();
    for (int step = 0; step < frames; ++step) {
        // Each step sets a new running text and processes events once, so the model change and its
        // repaint are timed together.
        entry->setStatus(QueueItem::Status::running(QStringLiteral("Step %1").arg(step)));
        QCoreApplication::processEvents();
    }
    const double progressMs = double(timer.nsecsElapsed()) / 1e6 / frames;
    std::printf("entries %d, add %lld ms, full repaint %.2f ms per frame (goal under 16), "
                "one progress update %.3f ms\n",
                count, static_cast<long long>(addMs), frameMs, progressMs);
    held.release();
    // Exit status 0 only when the mean full repaint is under 16 ms.
    return frameMs < 16 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vellora Orvin Bench"));
    QApplication::setApplicationName(QStringLiteral("Vellora Orvin Bench"));
    // A temporary settings store that lasts for the whole process and is removed when main
    // returns.
    const QTemporaryDir store;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    const QStringList args = app.arguments();
    // --shots needs a folder. The --repaint count is optional; text that toInt cannot read gives 0
    // entries.
    if (args.size() >= 3 && args[1] == "--shots") {
        return shots(args[2]);
    }
    if (args.size() >= 2 && args[1] == "--repaint") {
        return repaint(args.size() >= 3 ? args[2].toInt() : 10000);
    }
    std::fprintf(stderr, "usage: %s --shots DIR | --repaint [N]\n", argv[0]);
    return 2;
}
