#include "AppTestSupport.h"
#include "model/ConversionError.h"
#include "pipeline/AutomationError.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <set>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using Case = QueueItem::Status::Case;

// Conversions that wait until the test lets each file through, and count how many run at once.
class Gate {
public:
    // Progress is reported before the lock is taken. The path is then recorded, the counters are
    // raised, and the thread blocks until the path or everything is released. A successful result
    // points at the source with .out.pdf as its extension, so a.pdf gives a.out.pdf.
    AppServices::Convert convert() {
        return [this](const fs::path& url, const AppServices::Progress& progress) {
            progress(LocalText::foreign("started " + url.filename().string()));
            std::unique_lock lock(mutex_);
            started_.push_back(url);
            maxAtOnce_ = std::max(maxAtOnce_, ++atOnce_);
            // A release that comes before the conversion starts is kept in the set, so the wait
            // returns at once. The predicate also covers spurious wakeups.
            changed_.wait(lock, [&] { return all_ || released_.count(url) > 0; });
            --atOnce_;
            // The running count is lowered before this throw, so a failed .bad conversion does not
            // leave the count too high.
            if (url.extension() == ".bad") {
                throw ConversionError::unreadablePDF();
            }
            return resultFor(fs::path(url).replace_extension(".out.pdf"));
        };
    }
    void release(const fs::path& url) {
        std::lock_guard lock(mutex_);
        released_.insert(url);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        all_ = true;
        changed_.notify_all();
    }
    std::vector<fs::path> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int maxAtOnce() {
        std::lock_guard lock(mutex_);
        return maxAtOnce_;
    }
    // Lets every waiting conversion through so that none stays blocked on the condition variable
    // once the gate is gone.
    ~Gate() { releaseAll(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Paths the test has let through one by one. all_ lets every path through.
    std::set<fs::path> released_;
    std::vector<fs::path> started_;
    bool all_ = false;
    // Conversions inside the converter right now; maxAtOnce_ keeps the highest value this count
    // ever reached.
    int atOnce_ = 0;
    int maxAtOnce_ = 0;
};

// dir and gate are declared before model, so they are built first (the model's constructor takes
// gate.convert()) and destroyed after it.
class RunTest : public AppTest {
protected:
    RunTest() : model(servicesConverting(gate.convert(), 8)) {
        model.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    }
    ~RunTest() override {
        gate.releaseAll();
        waitUntil([&] { return !model.isRunning(); });
    }

    // Names the files f0, f1 and so on. They are never created on disk, and the Gate converter
    // never reads them.
    std::vector<fs::path> addFiles(int count, std::string_view extension = ".pdf") {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(dir / ("f" + std::to_string(i) + std::string(extension)));
        }
        model.add(files);
        return files;
    }
    int countOf(Case state) const {
        return static_cast<int>(
            std::count_if(model.items().begin(), model.items().end(),
                          [&](const auto& item) { return item->status().is(state); }));
    }
    // Returns the result of waitUntil, so false means the run did not end in time.
    bool finished() {
        return waitUntil([&] { return !model.isRunning(); });
    }

    TempDir dir;
    Gate gate;
    AppModel model;
};

// With ten files queued, four start. The fifth starts only after one ends, and it is files[4], so
// entries start in queue order.
TEST_F(RunTest, LimitIsHonouredAndTheNextStartsWhenOneEnds) {
    const auto files = addFiles(10);
    model.start();
    EXPECT_TRUE(model.isRunning());
    EXPECT_EQ(countOf(Case::queued), 10); // nothing starts before start has returned
    ASSERT_TRUE(waitUntil([&] { return gate.started().size() == 4; }));
    // A predicate that never holds turns waitUntil into a 100 ms pause, long enough to see that no
    // fifth conversion starts.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(gate.started().size(), 4u);
    EXPECT_EQ(countOf(Case::running), 4);
    const auto started = gate.started();
    EXPECT_EQ(std::set<fs::path>(started.begin(), started.end()),
              std::set<fs::path>(files.begin(), files.begin() + 4));

    gate.release(files[0]);
    ASSERT_TRUE(waitUntil([&] { return gate.started().size() == 5; }));
    EXPECT_TRUE(model.items()[0]->status().is(Case::done));
    EXPECT_EQ(gate.started()[4], files[4]);
    gate.releaseAll();
    ASSERT_TRUE(finished());
    EXPECT_EQ(countOf(Case::done), 10);
    EXPECT_EQ(gate.maxAtOnce(), 4);
    for (const QueueItemRef& item : model.items()) {
        EXPECT_TRUE(item->duration().has_value());
        ASSERT_TRUE(item->result().has_value());
    }
}

// After requestStop, the six queued entries stay queued until a place frees up. Once files[1]
// ends, all six become skipped, while the other three keep running to the end. isRunningChanged
// fires twice, once at start and once at the end.
TEST_F(RunTest, StopSkipsTheRestOnceTheNextConversionEnds) {
    const auto files = addFiles(10);
    QSignalSpy running(&model, &AppModel::isRunningChanged);
    model.start();
    ASSERT_TRUE(waitUntil([&] { return gate.started().size() == 4; }));
    model.requestStop();
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(countOf(Case::queued), 6); // still waiting for a free place

    gate.release(files[1]);
    ASSERT_TRUE(waitUntil([&] { return countOf(Case::skipped) == 6; }));
    EXPECT_EQ(countOf(Case::running), 3);
    EXPECT_TRUE(model.isRunning());
    gate.releaseAll();
    ASSERT_TRUE(finished());
    EXPECT_EQ(countOf(Case::done), 4);
    EXPECT_EQ(gate.started().size(), 4u);
    EXPECT_EQ(running.count(), 2);
}

// Keeps the progress callback so it can be called after the run. The status must pass through
// empty, "Preparing…", "Step one" and back to empty, and the late call must not change the done
// status.
TEST_F(RunTest, ProgressIsAppliedOnlyWhileRunning) {
    auto late = std::make_shared<AppServices::Progress>();
    AppModel own(servicesConverting([late](const fs::path& url, const AppServices::Progress& p) {
        *late = p;
        p(LocalText::foreign("Step one"));
        return resultFor(url);
    }));
    own.add({dir / "a.pdf"});
    own.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    std::vector<QString> seen;
    QObject::connect(own.items()[0].get(), &QueueItem::statusChanged,
                     [&] { seen.push_back(own.items()[0]->status().text()); });
    own.start();
    ASSERT_TRUE(waitUntil([&] { return !own.isRunning(); }));
    ASSERT_TRUE(own.items()[0]->status().is(Case::done));
    EXPECT_EQ(seen, (std::vector<QString>{QString(), QString::fromStdString(T("Preparing…")),
                                          QStringLiteral("Step one"), QString()}));
    (*late)(LocalText::foreign("Too late"));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(own.items()[0]->status().is(Case::done));
}

// An unreadable PDF keeps its own message and leaves no result or duration. A timed-out automation
// fails b.docx but raises no banner. Only the permission-denied failure of c.pptx raises the
// banner, with the same text as the entry's status. The next start() takes the banner down before
// anything runs.
TEST_F(RunTest, FailuresKeepTheirMessageAndPermissionRaisesTheBanner) {
    const std::string denied = "not allowed";
    AppModel own(servicesConverting([&](const fs::path& url,
                                        const AppServices::Progress&) -> ConversionResult {
        if (url.extension() == ".pptx") {
            throw AutomationError(AutomationError::Kind::permissionDenied, "PowerPoint", denied);
        }
        if (url.extension() == ".docx") {
            throw AutomationError(AutomationError::Kind::timedOut, "Word", "slow");
        }
        throw ConversionError::unreadablePDF();
    }));
    own.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    own.add({dir / "a.pdf", dir / "b.docx"});
    own.start();
    ASSERT_TRUE(waitUntil([&] { return !own.isRunning(); }));
    EXPECT_FALSE(own.automationProblem());
    EXPECT_EQ(own.items()[0]->status().text().toStdString(),
              ConversionError::unreadablePDF().message());
    EXPECT_TRUE(own.items()[1]->status().is(Case::failed));
    EXPECT_FALSE(own.items()[0]->result());
    EXPECT_FALSE(own.items()[0]->duration());

    own.add({dir / "c.pptx"});
    own.start();
    ASSERT_TRUE(waitUntil([&] { return !own.isRunning(); }));
    const QueueItem::Status status = own.items()[2]->status();
    ASSERT_TRUE(status.is(Case::failed));
    ASSERT_TRUE(own.automationProblem());
    EXPECT_EQ(*own.automationProblem(), status.text());

    own.start(); // the next run takes the banner down
    EXPECT_FALSE(own.automationProblem());
    ASSERT_TRUE(waitUntil([&] { return !own.isRunning(); }));
}

// With PPTX as the format, the Excel file fails inside start() with its message, while the
// PowerPoint file stays queued and later converts.
TEST_F(RunTest, KindsThatCannotGiveTheFormatFailAtOnce) {
    model.updateSettings([](ExportSettings& s) { s.format = OutputFormat::pptx; });
    model.add({dir / "sheet.xlsx", dir / "deck.pptx"});
    model.start();
    EXPECT_TRUE(model.items()[0]->status().is(Case::failed));
    EXPECT_EQ(model.items()[0]->status().text().toStdString(),
              T("%@ files can’t be exported as %@.", "Excel", "PPTX"));
    EXPECT_TRUE(model.items()[1]->status().is(Case::queued));
    gate.releaseAll();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(model.items()[1]->status().is(Case::done));
}

// When every entry fails its check at start, no run begins. isRunningChanged never fires, the
// converter is never called, and the banner set earlier stays.
TEST_F(RunTest, NothingRunnableStartsNoRun) {
    model.updateSettings([](ExportSettings& s) { s.format = OutputFormat::pptx; });
    model.setAutomationProblem(QStringLiteral("kept"));
    model.requestStop();
    model.add({dir / "a.pdf", dir / "b.docx"});
    QSignalSpy running(&model, &AppModel::isRunningChanged);
    model.start();
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(countOf(Case::failed), 2);
    EXPECT_EQ(model.automationProblem(), std::optional<QString>("kept"));
    EXPECT_TRUE(gate.started().empty());
}

// A second start runs only entries that are not done: the failed one is reset to queued, and the
// new one joins. Only when all are done does start() reset and run every entry, giving 2 + 2 + 3 =
// 7 conversions in all.
TEST_F(RunTest, DoneEntriesRunAgainOnlyWhenAllAreDone) {
    addFiles(2);
    gate.releaseAll();
    model.start();
    ASSERT_TRUE(finished());
    const auto firstResult = model.items()[0]->result();
    ASSERT_TRUE(firstResult);

    model.add({dir / "new.pdf"});
    model.items()[1]->setStatus(QueueItem::Status::failed("earlier"));
    model.start();
    EXPECT_TRUE(model.items()[0]->status().is(Case::done)); // untouched
    EXPECT_TRUE(model.items()[0]->result().has_value());
    EXPECT_TRUE(model.items()[1]->status().is(Case::queued));
    EXPECT_FALSE(model.items()[1]->result());
    ASSERT_TRUE(finished());
    EXPECT_EQ(gate.started().size(), 4u);

    model.start(); // every entry done: all of them again
    for (const QueueItemRef& item : model.items()) {
        EXPECT_TRUE(item->status().is(Case::queued));
        EXPECT_FALSE(item->result());
        EXPECT_FALSE(item->duration());
    }
    ASSERT_TRUE(finished());
    EXPECT_EQ(gate.started().size(), 7u);
}

// Removing entries during a run leaves their conversions in it, so all six originals are
// converted. An entry added mid-run stays ready instead of joining the run.
TEST_F(RunTest, RemovedEntriesStayInTheRunAndAddedOnesWait) {
    const auto files = addFiles(6);
    model.start();
    ASSERT_TRUE(waitUntil([&] { return gate.started().size() == 4; }));
    const QueueItemRef running = model.items()[0];
    const QueueItemRef waiting = model.items()[5];
    model.remove(running->id());
    model.remove(waiting->id());
    model.removeAll();
    EXPECT_EQ(model.items().size(), 5u);
    model.add({dir / "later.pdf"});
    gate.releaseAll();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(waiting->status().is(Case::done));
    EXPECT_TRUE(model.items().back()->status().is(Case::ready));
    EXPECT_EQ(gate.started().size(), 6u);
}

// Answers the next folder panel with cancel.
void cancelPanel(bool* shown) {
    QTimer::singleShot(30, [shown] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel) {
            cancelPanel(shown); // not shown yet
            return;
        }
        *shown = true;
        panel->reject();
    });
}

// With saving beside the original turned off and no output folder set, start() asks for a folder
// first. Cancelling leaves no run and the entry ready. Once saving beside the original is on, the
// run starts without asking.
TEST_F(RunTest, MissingOutputFolderAsksFirst) {
    addFiles(1);
    model.updateSettings([](ExportSettings& s) {
        s.saveNextToOriginal = false;
        s.outputFolderPath = "";
    });
    bool shown = false;
    cancelPanel(&shown);
    model.start();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(model.isRunning());
    EXPECT_TRUE(model.items()[0]->status().is(Case::ready));

    model.updateSettings([](ExportSettings& s) { s.saveNextToOriginal = true; });
    model.start();
    EXPECT_TRUE(model.isRunning());
}

// makeConverter receives the settings as they were at start, so the grayscale change made after
// start() does not reach it. The password and the heavy-pages flag are passed along too.
TEST_F(RunTest, ConverterGetsTheRunsCopyOfTheSettings) {
    ExportSettings seen;
    std::string seenPassword;
    bool seenHeavy = false;
    AppServices services = servicesConverting(nullptr);
    services.makeConverter = [&](const ExportSettings& s, const std::string& password, bool heavy) {
        seen = s;
        seenPassword = password;
        seenHeavy = heavy;
        return [](const fs::path& url, const AppServices::Progress&) { return resultFor(url); };
    };
    AppModel own(services);
    own.updateSettings([](ExportSettings& s) {
        s.grayscale = true;
        s.revealWhenDone = false;
    });
    own.setPassword(QStringLiteral("pässword"));
    own.setHeavyPagesToPicture(true);
    own.add({dir / "a.pdf"});
    own.start();
    own.updateSettings([](ExportSettings& s) { s.grayscale = false; });
    ASSERT_TRUE(waitUntil([&] { return !own.isRunning(); }));
    EXPECT_TRUE(seen.grayscale);
    EXPECT_EQ(seenPassword, "pässword");
    EXPECT_TRUE(seenHeavy);
}

// The file manager's D-Bus interface, as a test stand-in.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One URI list for each ShowItems call received over the bus.
    std::vector<QStringList> calls;

public slots:
    // The name matches the D-Bus method exported through ExportAllSlots. The second argument is
    // ignored.
    void ShowItems(const QStringList& uris, const QString&) { calls.push_back(uris); }
};

// A single ShowItems call should carry every successful output in queue order: a, c, then b.pdf,
// which was added later. The failing b.bad is left out. The test is skipped when no private bus
// address is available.
TEST_F(RunTest, OutputsAreRevealedOnceOverDBus) {
    if (privateBusAddress().isEmpty()) {
        GTEST_SKIP() << "no session bus";
    }
    QDBusConnection standInBus =
        QDBusConnection::connectToBus(privateBusAddress(), QStringLiteral("file-manager"));
    FileManagerStandIn fileManager;
    ASSERT_TRUE(standInBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                          &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(standInBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    model.updateSettings([](ExportSettings& s) { s.revealWhenDone = true; });
    model.add({dir / "a.pdf", dir / "b.bad", dir / "c.pdf"});
    model.add({dir / "b.pdf"});
    gate.releaseAll();
    model.start();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(waitUntil([&] { return !fileManager.calls.empty(); }));
    // The extra pause checks that no second reveal follows the first.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(fileManager.calls.size(), 1u);
    const auto uri = [&](const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((dir / name).string())).toString();
    };
    EXPECT_EQ(fileManager.calls[0],
              (QStringList{uri("a.out.pdf"), uri("c.out.pdf"), uri("b.out.pdf")}));

    standInBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

// Receives what the application hands to the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Every URL handed to the "file" handler.
    QList<QUrl> urls;

public slots:
    // Registered by name as the handler for file URLs.
    void open(const QUrl& url) { urls << url; }
};

// Nothing answers as a file manager here, so each folder holding an output is opened once. Three
// files in two folders give exactly two URLs.
TEST_F(RunTest, WithoutAFileManagerTheFoldersOpen) {
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    fs::create_directories(dir / "sub");
    model.updateSettings([](ExportSettings& s) { s.revealWhenDone = true; });
    model.add({dir / "a.pdf", dir / "sub/b.pdf", dir / "c.pdf"});
    gate.releaseAll();
    model.start();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(waitUntil([&] { return opened.urls.size() == 2; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const auto folder = [](const fs::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    };
    EXPECT_EQ(opened.urls.size(), 2);
    EXPECT_TRUE(opened.urls.contains(folder(dir.path())));
    EXPECT_TRUE(opened.urls.contains(folder(dir / "sub")));
}

// The quit ends the conversions under way through their programs, asks the launched applications
// to quit, and afterwards neither reveals nor starts anything.
TEST_F(AppTest, QuitEndsTheRunWithoutRevealingAnything) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int quits = 0;
    // Each conversion blocks until endConversions runs. The text file then returns a result, while
    // the PDF throws the way a conversion whose program was ended would.
    AppServices services = servicesConverting(
        [&](const fs::path& url, const AppServices::Progress&) -> ConversionResult {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ended; });
            if (url.extension() == ".txt") {
                return resultFor(fs::path(url).replace_extension(".pdf")); // ended first
            }
            throw ConversionError::unreadablePDF(); // its program was ended
        },
        8);
    services.endConversions = [&] {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    };
    // Counts the calls; the test expects two.
    services.quitAppsLaunchedForExport = [&] {
        std::lock_guard lock(mutex);
        ++quits;
    };
    AppModel model(services);
    model.updateSettings([](ExportSettings& s) { s.revealWhenDone = true; });
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    model.add({dir / "a.pdf", dir / "b.txt"});
    ASSERT_EQ(model.items().size(), 2u);
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.items()[1]->status().is(Case::running); }));

    // endForQuit returns true because the ended conversions finish within the bound.
    EXPECT_TRUE(model.endForQuit(std::chrono::seconds(20)));
    EXPECT_TRUE(model.quitting());
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ended);
        EXPECT_EQ(quits, 2); // once at once, once after the conversions had ended
    }
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // One conversion succeeded, yet nothing is revealed after quitting.
    EXPECT_TRUE(opened.urls.isEmpty());
    model.start(); // nothing starts once quitting
    EXPECT_FALSE(model.isRunning());
}

// endConversions does nothing here, so the conversion keeps blocking and endForQuit gives up after
// 100 ms and returns false. Releasing afterwards lets the run end before the model is destroyed.
TEST_F(AppTest, QuitWaitsOnlyItsBoundForAConversionThatWorksOn) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    AppServices services = servicesConverting(
        [&](const fs::path& url, const AppServices::Progress&) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; }); // no program of its own to end
            return resultFor(url);
        },
        8);
    services.endConversions = [] {};
    AppModel model(services);
    model.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    model.add({dir / "a.pdf"});
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.items()[0]->status().is(Case::running); }));
    EXPECT_FALSE(model.endForQuit(std::chrono::milliseconds(100)));
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
}

} // namespace
} // namespace vellora::test

#include "RunTest.moc"
