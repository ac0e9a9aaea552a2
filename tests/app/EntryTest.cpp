/*
 * These tests cover how the application starts and quits. They parse launch arguments against a
 * fixed home folder, and pass files from a later launch to a listening SingleInstance over a local
 * socket. They also check that command actions follow the model's run state, and that the desktop
 * entry lists a MIME type for each source extension. Further tests start the real executable
 * offscreen with its own config, temp and runtime folders. They quit it mid-run or idle, then read
 * /proc to confirm that every child process ended, no folder of ours remains, and each source is
 * unchanged.
 */
#include "AppTestSupport.h"
#include "app/AppCommands.h"
#include "app/LaunchArguments.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "pipeline/WorkFolder.h"
#include "platform/PrivateFolder.h"
#include "support/HandWrittenPDF.h"
#include "support/Unprivileged.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<fs::path>;

// Prepends a program name so the vector reads like argv. "/home/u" is the folder that relative
// paths resolve against, so "../c.png" becomes "/home/c.png".
LaunchArguments parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "vellora-orvin");
    return parseLaunchArguments(static_cast<int>(arguments.size()), arguments.data(), "/home/u");
}

TEST(LaunchArguments, FilesAndWindowPicture) {
    // "-style" is left out of the expected files, and "./d.txt" normalises to "/home/u/d.txt".
    LaunchArguments launch = parse({"a.pdf", "/abs/b.docx", "../c.png", "-style", "./d.txt"});
    EXPECT_EQ(launch.files,
              (Files{"/home/u/a.pdf", "/abs/b.docx", "/home/c.png", "/home/u/d.txt"}));
    EXPECT_FALSE(launch.shotPath);

    // Of two -VelloraShot pairs the first path is kept, still relative, and neither pair's value
    // ends up among the files.
    launch = parse({"a.pdf", "-VelloraShot", "shot.png", "-VelloraShot", "other.png", "b.pdf"});
    EXPECT_EQ(launch.shotPath, fs::path("shot.png"));
    EXPECT_EQ(launch.files, (Files{"/home/u/a.pdf", "/home/u/b.pdf"}));

    // A trailing -VelloraShot with no value sets no shot and is not taken as a file either.
    launch = parse({"a.pdf", "-VelloraShot"});
    EXPECT_FALSE(launch.shotPath);
    EXPECT_EQ(launch.files, Files{"/home/u/a.pdf"});
}

TEST(SingleInstance, LaterLaunchHandsItsFilesOver) {
    TempDir dir;
    const QString socket = QString::fromStdString((dir / "socket").string());
    SingleInstance first(socket);
    std::vector<Files> received;
    ASSERT_TRUE(first.listen([&](Files files) { received.push_back(std::move(files)); }));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "socket").c_str(), &info), 0);
    // Masking with 077 keeps only the group and other permission bits of the socket, and all of
    // them must be clear.
    EXPECT_EQ(info.st_mode & 077, 0u); // only this user may connect

    // A name with a non-ASCII byte checks that the bytes of a path reach the listener unchanged.
    const std::string odd = std::string("/x/caf") + char(0xE9) + ".pdf";
    const Files files{"/x/a.pdf", odd};
    // handOver blocks until answered, so it runs on another thread while waitUntil polls here. The
    // empty list must still arrive as a delivery of its own.
    for (const Files& sent : {files, Files{}}) {
        auto handed =
            std::async(std::launch::async, [&] { return SingleInstance(socket).handOver(sent); });
        ASSERT_TRUE(waitUntil(
            [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(handed.get());
    }
    // Deliveries arrive in the order they were sent: the two files first, then the empty list.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], files);
    EXPECT_TRUE(received[1].empty());
}

TEST(SingleInstance, NoRunningInstanceOrAStaleSocket) {
    TempDir dir;
    const QString socket = QString::fromStdString((dir / "socket").string());
    // With nothing listening, handOver reports failure within the 500 it is given as a timeout.
    EXPECT_FALSE(SingleInstance(socket).handOver({"/x/a.pdf"}, 500));
    // A plain file left at the socket path does not stop listen from taking the path over.
    writeFile(dir / "socket", "left behind");
    SingleInstance server(socket);
    EXPECT_TRUE(server.listen([](Files) {}));
    SingleInstance second(socket);
    EXPECT_FALSE(second.listen([](Files) {})); // never takes a live instance's socket
}

// An instance that is quitting takes no files: a later launch starts an instance of its own.
TEST(SingleInstance, ClosedInstanceLeavesLaterLaunchesToThemselves) {
    TempDir dir;
    const QString socket = QString::fromStdString((dir / "socket").string());
    SingleInstance quitting(socket);
    std::vector<Files> received;
    ASSERT_TRUE(quitting.listen([&](Files files) { received.push_back(std::move(files)); }));
    // After close, a hand-over fails and a new instance can listen on the same path.
    quitting.close();
    EXPECT_FALSE(SingleInstance(socket).handOver({"/x/a.pdf"}, 500));
    SingleInstance later(socket);
    EXPECT_TRUE(later.listen([](Files) {}));
    // The predicate is never true, so this only waits 100 ms for any stray delivery to reach the
    // closed instance's callback.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(received.empty());
}

TEST(SingleInstance, SocketStaysPrivate) {
    TempDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // With a runtime folder only its owner can use, the socket goes inside it.
    fs::permissions(runtime.path(), fs::perms::owner_all);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
    EXPECT_EQ(SingleInstance::defaultSocketPath(),
              QString::fromStdString((runtime / "vellora-orvin.socket").string()));
    // Once others may read and enter the runtime folder, the default path must lie elsewhere.
    fs::permissions(runtime.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::optional<QString> fallback = SingleInstance::defaultSocketPath();
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->startsWith(QString::fromStdString(runtime.path().string())));
    qputenv("XDG_RUNTIME_DIR", saved);
}

// Each conversion blocks on the condition variable until release() sets open. This holds a run in
// progress for as long as a test needs to inspect it.
class CommandsTest : public AppTest {
protected:
    CommandsTest()
        : model(servicesConverting([this](const fs::path& url, const AppServices::Progress&) {
              std::unique_lock lock(mutex);
              released.wait(lock, [this] { return open; });
              return resultFor(url);
          })),
          window(model), commands(model, window) {
        // Keeps a finished run from revealing its outputs.
        model.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    }
    // Opens the gate and waits for the run to end, so no conversion is still waiting on mutex or
    // released when the members go.
    ~CommandsTest() override {
        release();
        waitUntil([&] { return !model.isRunning(); });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    // The order is export, stop, remove finished, remove all.
    std::vector<bool> enabled() const {
        return {commands.exportFiles()->isEnabled(), commands.stop()->isEnabled(),
                commands.removeFinished()->isEnabled(), commands.removeAll()->isEnabled()};
    }

    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    AppModel model;
    MainWindow window;
    AppCommands commands;
};

TEST_F(CommandsTest, EnabledStatesFollowTheModel) {
    // Empty queue: nothing to export or stop. After add, export turns on; while running only stop
    // is on. After the stop it returns to the state after add.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true}));
    TempDir dir;
    model.add({dir / "a.pdf"});
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, true}));
    model.start();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false}));
    ASSERT_TRUE(
        waitUntil([&] { return model.items()[0]->status().is(QueueItem::Status::Case::running); }));
    // Stop is triggered while the first item is still blocked. release() then lets that conversion
    // return so the run can end.
    commands.stop()->trigger();
    release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, true}));
    commands.removeFinished()->trigger();
    // The stopped item counts as finished, so removing finished items empties the queue.
    EXPECT_TRUE(model.items().empty());
}

TEST_F(CommandsTest, LanguageSwitchBuildsTheMenusAnew) {
    window.resize(1200, 800);
    window.show();
    const QSize size = window.size();
    model.setArabic(true);
    // The menus are rebuilt after the switch, so this waits until the second menu carries the
    // translated "Export" title. The window must keep its size and turn right-to-left.
    ASSERT_TRUE(waitUntil([&] {
        return window.menuBar()->actions().size() == 2 &&
               window.menuBar()->actions()[1]->text().toStdString() == T("Export");
    }));
    EXPECT_NE(window.menuBar()->actions()[1]->text(), QStringLiteral("Export"));
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    model.setArabic(false);
}

TEST(DesktopEntry, ListsTheTypesOfEverySupportedExtension) {
    const std::string entry =
        readFile(fs::path(VELLORA_SOURCE_DIR) / "src/app/vellora-orvin.desktop");
    // Searching with the leading newline only matches the key at the start of a line. Adding 10
    // skips the newline plus the nine characters of "MimeType=".
    const std::size_t line = entry.find("\nMimeType=");
    ASSERT_NE(line, std::string::npos);
    const QStringList listed =
        QString::fromStdString(entry.substr(line + 10, entry.find('\n', line + 1) - line - 10))
            .split(';', Qt::SkipEmptyParts);
    const QMimeDatabase types;
    // Each extension is looked up as a file "x.<ext>". At least one type the glob database gives
    // for it must be in the entry's list.
    for (std::string_view extension : allSourceExtensions()) {
        const QString name =
            QStringLiteral("x.") + QString::fromLatin1(extension.data(), extension.size());
        QStringList candidates;
        for (const QMimeType& type : types.mimeTypesForFileName(name)) {
            candidates << type.name();
        }
        if (candidates.isEmpty()) {
            candidates << QStringLiteral("text/plain"); // no glob: opened as plain text
        }
        EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(), [&](const QString& type) {
            return listed.contains(type);
        })) << extension;
    }
    // %F lets the desktop pass several local files in one launch.
    EXPECT_NE(entry.find("Exec=vellora-orvin %F"), std::string::npos);
}

// The application itself, started on the offscreen platform with settings of its own.
class LaunchTest : public ::testing::Test {
protected:
    // Extra variables go in first; the platform and config folder are then set over them.
    // XDG_RUNTIME_DIR defaults to a private folder unless extra names it, even with an empty
    // value. The one process member is reused by every launch call.
    QProcess& launch(const QStringList& arguments, const std::map<QString, QString>& extra = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : extra) {
            environment.insert(name, value);
        }
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        if (!extra.contains("XDG_RUNTIME_DIR"))
            environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime().string()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(home.path().string()));
        process.start(QStringLiteral(VELLORA_APP_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }
    // The folder is owner-only, the form SingleInstance accepts for its socket.
    fs::path runtime() {
        const fs::path folder = home / "runtime";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        return folder;
    }
    // Kills a child still running when a test ends early, so it does not outlive the fixture.
    ~LaunchTest() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    TempDir home;
    QProcess process;
};

TEST_F(LaunchTest, WindowPictureThenQuit) {
    // The relative shot path resolves against the working folder, home.
    launch({"-VelloraShot", "window.png"});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    const QImage picture(QString::fromStdString((home / "window.png").string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(1180, 760));
}

TEST_F(LaunchTest, WindowPictureIntoAnUnwritableFolderStillQuits) {
    // The process must still end; only the absence of the file is checked, not its exit code.
    launch({"-VelloraShot", "/proc/no-such-folder/window.png"});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_FALSE(fs::exists("/proc/no-such-folder/window.png"));
}

// Work folders of processes that ended without removing them go at the next start; those of
// running processes, and folders that are no work folders, stay.
TEST_F(LaunchTest, StartRemovesAbandonedWorkFolders) {
    // A folder holding a .vellora-owner file counts as abandoned and goes. A folder without that
    // file stays, and so does the WorkFolder this test process holds. TMPDIR points the child at
    // the same temporary folder.
    const fs::path work = PrivateFolder::temporaryRoot(home / "tmp", "Vellora");
    fs::create_directories(work / "abandoned");
    writeFile(work / "abandoned" / ".vellora-owner", "");
    writeFile(work / "abandoned" / "page-01.png", "left behind");
    fs::create_directories(work / "not-ours");
    const WorkFolder inUse(home / "tmp");
    launch({"-VelloraShot", "window.png"},
           {{"TMPDIR", QString::fromStdString((home / "tmp").string())}});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_FALSE(fs::exists(work / "abandoned"));
    EXPECT_TRUE(fs::exists(work / "not-ours"));
    EXPECT_TRUE(fs::exists(inUse.path()));
}

TEST_F(LaunchTest, ShotAsLastArgumentRunsOnAndHandsOver) {
    writeFile(home / "a.pdf", "%PDF-1.4\n");
    // A lone -VelloraShot sets no shot, so the application keeps running, as seen when it has not
    // ended after 4.5 s.
    launch({"-VelloraShot"});
    EXPECT_FALSE(process.waitForFinished(4500));
    QProcess second;
    QProcessEnvironment environment = process.processEnvironment();
    // The same environment gives the second launch the same socket path. It hands a.pdf over and
    // exits 0, while the first keeps running.
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(process.workingDirectory());
    second.start(QStringLiteral(VELLORA_APP_EXECUTABLE), {QStringLiteral("a.pdf")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(process.state(), QProcess::Running);
}

// ---- Quitting during a run, as a user does it, with the real application and its programs.

// The pid of every running process with its parent, from the system's process table; processes
// that have ended but are not reaped yet count as gone.
std::map<pid_t, pid_t> livingProcesses() {
    // Maps every pid to its parent pid. Read errors on /proc end the scan quietly.
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name sits in parentheses and may itself hold ")" or spaces, so the last ")"
        // marks where state and parent begin. The size check leaves room for both.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size()) {
            continue;
        }
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            state != 'Z' && state != 'X') {
            parents[std::stoi(name)] = static_cast<pid_t>(parent);
        }
    }
    return parents;
}

// Returns every process below root in one snapshot of the process table, without root itself.
std::set<pid_t> descendantsOf(pid_t root) {
    const std::map<pid_t, pid_t> parents = livingProcesses();
    std::set<pid_t> found{root};
    // The map is in pid order, and a child may come before its parent joins the set, so passes
    // repeat until none adds a pid. Example: root 10, 11 under 12, 12 under 10. The first pass
    // adds 12, the second adds 11, and the third adds nothing.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (found.count(parent) && found.insert(pid).second) {
                grew = true;
            }
        }
    }
    found.erase(root);
    return found;
}

// Processes whose command line mentions the text (LibreOffice's profile lies in our folder).
std::set<pid_t> processesMentioning(const std::string& text) {
    std::set<pid_t> found;
    for (const auto& [pid, parent] : livingProcesses()) {
        std::string line;
        try {
            // cmdline holds the arguments separated by NUL bytes, read as raw bytes. A process
            // that has already ended gives an empty line, which never matches.
            std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::ios_base::failure&) {
            continue; // the process ended while it was read
        }
        if (line.find(text) != std::string::npos) {
            found.insert(pid);
        }
    }
    return found;
}

// Counts the entries of a folder; a missing or unreadable folder gives 0.
std::size_t entriesIn(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// What of ours stands in the temporary folder: our folders' names start with "Vellora", the
// single instance's socket folder (where there is no runtime folder) with "vellora-orvin-".
std::vector<std::string> oursIn(const fs::path& temporary) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(temporary, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("Vellora") || name.starts_with("vellora-orvin-"))
            names.push_back(name);
    }
    // Sorted, so comparisons with expected lists do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// Pages of vector drawing, slow enough to draw at 600 dpi that their export is still under way
// when LibreOffice has started on the presentation beside it.
std::string drawingPages(int count) {
    // Two hundred filled rectangles with varying colours and positions make one content stream.
    std::string drawing;
    for (int i = 0; i < 200; ++i) {
        drawing += std::to_string(0.1 + (i % 7) * 0.12) + " " + std::to_string((i % 5) * 0.2) +
                   " 0.5 rg " + std::to_string(20 + i * 2) + " " + std::to_string(30 + i * 3) +
                   " 300 200 re f\n";
    }
    // Object 1 stays a placeholder until the page references are known. Object 3 is the stream
    // that every page shares, and pages follow from object 4, so two pages give Kids [4 0 R 5 0
    // R].
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    objects.push_back(pdfStream("", drawing));
    for (int page = 0; page < count; ++page) {
        kids += std::to_string(4 + page) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return pdfFile(objects);
}

// The parameter names the way the application is quit.
class QuitDuringRunTest : public LaunchTest, public ::testing::WithParamInterface<std::string> {
protected:
    QuitDuringRunTest() {
        fs::create_directories(sources);
        fs::create_directories(temporary);
        // Written where launch points XDG_CONFIG_HOME: PNG at 600 dpi with no reveal, which makes
        // the drawing's export slow.
        QSettings settings(
            QString::fromStdString((home / "config/Vellora Orvin/Vellora Orvin.conf").string()),
            QSettings::IniFormat);
        settings.setValue("ExportSettings.v1",
                          QByteArray(R"({"format":"png","imageDPI":600,"revealWhenDone":false})"));
        settings.sync();
    }

    // Runs the application with the driver library preloaded. When the driver quits, it gets the
    // way from the parameter and the path of the trigger file, which the test writes to start the
    // quit.
    std::map<QString, QString> driven(bool quitByDriver) const {
        std::map<QString, QString> environment{
            {"TMPDIR", QString::fromStdString(temporary.string())},
            {"LD_PRELOAD", QStringLiteral(VELLORA_QUIT_DRIVER)},
            {"VELLORA_DRIVER_EXPORT", "1"}};
        if (quitByDriver) {
            environment["VELLORA_DRIVER_QUIT"] = QString::fromStdString(GetParam());
            environment["VELLORA_DRIVER_TRIGGER"] = QString::fromStdString(trigger.string());
        }
        return environment;
    }

    // Maps each name in sources to its content, with "(folder)" for a folder. A new output or a
    // changed source then shows as a difference.
    std::map<std::string, std::string> sourceFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(sources)) {
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
        }
        return files;
    }

    const fs::path sources = home / "sources";
    const fs::path temporary = home / "tmp";
    const fs::path trigger = home / "quit-now";
};

TEST_P(QuitDuringRunTest, EndsTheConversionsAndLeavesNothingBehind) {
    fs::copy_file(fixturesDir() / "office/slides.pptx", sources / "slides.pptx");
    writeFile(sources / "drawing.pdf", drawingPages(60));
    const std::map<std::string, std::string> before = sourceFiles();
    const bool bySignal = GetParam() == "sigterm";
    launch({QString::fromStdString((sources / "slides.pptx").string()),
            QString::fromStdString((sources / "drawing.pdf").string())},
           driven(!bySignal));

    // LibreOffice exports the presentation while the pages of the drawing are drawn.
    // Its profile, in the instance folder, is on LibreOffice's command line as a file URL.
    const std::string instances =
        (temporary / ("Vellora%20Office-" + std::to_string(::getuid()))).string();
    // Waits until a LibreOffice process with that profile runs and the Vellora temporary root
    // holds at least two entries. Both conversions are then under way.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !processesMentioning(instances).empty() &&
                   entriesIn(PrivateFolder::temporaryRoot(temporary, "Vellora")) >= 2;
        },
        std::chrono::seconds(120)))
        << "the two conversions never ran at once";
    // Taken before the quit because children whose parent has ended are reparented, and would then
    // no longer be found under its pid.
    const std::set<pid_t> started = descendantsOf(static_cast<pid_t>(process.processId()));
    ASSERT_FALSE(started.empty());

    if (bySignal) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    } else {
        writeFile(trigger, "");
    }
    ASSERT_TRUE(process.waitForFinished(3000)) << "still running 3 seconds after the quit";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the quit crashed";

    // Nothing that it started runs on: killed with it, or asked to quit.
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::map<pid_t, pid_t> living = livingProcesses();
            return std::none_of(started.begin(), started.end(),
                                [&](pid_t pid) { return living.count(pid) > 0; }) &&
                   processesMentioning(temporary.string()).empty();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(oursIn(temporary), std::vector<std::string>{})
        << "a work folder, a staging folder, a LibreOffice instance or their folders were left";
    EXPECT_EQ(sourceFiles(), before) << "a source changed, or an output appeared";

    // A later launch opens a window of its own and takes its files.
    process.waitForFinished(0);
    writeFile(sources / "later.txt", "Written later.\n");
    // With no quit trigger the later run exports later.txt to later.png beside it. SIGTERM then
    // ends it.
    launch({QString::fromStdString((sources / "later.txt").string())}, driven(false));
    EXPECT_TRUE(
        waitUntil([&] { return fs::exists(sources / "later.png"); }, std::chrono::seconds(60)));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(3000));
}

// The three ways: the driver's two, and a signal.
INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringRunTest, ::testing::Values("ctrl-q", "close", "sigterm"));

// A quit once the run is through leaves nothing of ours in the temporary folder either; where
// another user took our folders' names first (as the superuser can show), the run works in
// folders of its own, and the other user's stay as they were.
class QuitWhenIdleTest : public QuitDuringRunTest {};

// Runs the full run to the end and quits when idle, checking that only another user's folders are
// left behind.
TEST_P(QuitWhenIdleTest, LeavesNothingInTheTemporaryFolder) {
    std::vector<std::string> theirs;
    // As superuser, the temporary folder becomes world-writable with the sticky bit and home
    // becomes enterable. An unprivileged user then takes the three folder names this uid's run
    // would use, one of them a symlink to "lure".
    if (test::runsAsSuperuser()) {
        fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec);
        fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit);
        const std::string uid = std::to_string(::getuid());
        theirs = {"Vellora Office-" + uid, "Vellora Staging-" + uid, "Vellora-" + uid};
        ASSERT_EQ(test::runUnprivileged([&] {
                      fs::create_directory(temporary / "lure");
                      fs::create_directory_symlink(temporary / "lure", temporary / theirs[0]);
                      fs::create_directory(temporary / theirs[1]);
                      fs::create_directory(temporary / theirs[2]);
                      return std::string("made");
                  }),
                  "made");
    }
    fs::copy_file(fixturesDir() / "office/slides.pptx", sources / "slides.pptx");
    writeFile(sources / "notes.txt", "Notes.\n");
    // Without a runtime folder, the single instance's socket has a folder in the temporary one.
    std::map<QString, QString> environment = driven(true);
    // Set but empty, so launch keeps it and does not fill in its private runtime folder.
    environment["XDG_RUNTIME_DIR"] = QString();
    launch({QString::fromStdString((sources / "slides.pptx").string()),
            QString::fromStdString((sources / "notes.txt").string())},
           environment);
    // Both exported, and the LibreOffice that the run launched quit at its end.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Four entries means the two sources plus their two outputs. No process naming the
            // temporary folder means the LibreOffice has quit.
            return sourceFiles().size() >= 4 && processesMentioning(temporary.string()).empty();
        },
        std::chrono::seconds(120)))
        << "the run never ended";
    // More of ours than the other user's means the run made folders under names of its own.
    ASSERT_GT(oursIn(temporary).size(), theirs.size()) << "the run made no folder of its own";
    writeFile(trigger, "");
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // After the quit only the other user's folders remain.
    EXPECT_EQ(oursIn(temporary), theirs);
    if (!theirs.empty()) {
        // These stay empty, so nothing was written into them or through the symlink.
        for (const fs::path& folder :
             {temporary / "lure", temporary / theirs.at(1), temporary / theirs.at(2)})
            EXPECT_EQ(entriesIn(folder), 0u) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhenIdleTest, ::testing::Values("ctrl-q"));

} // namespace
} // namespace vellora::test
