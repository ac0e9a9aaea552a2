#include "AppTestSupport.h"
#include "app/AppCommands.h"
#include "app/LaunchArguments.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"

#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QProcess>
#include <QSettings>
#include <future>
#include <sys/stat.h>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<fs::path>;

LaunchArguments parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "vellora-orvin");
    return parseLaunchArguments(static_cast<int>(arguments.size()), arguments.data(), "/home/u");
}

TEST(LaunchArguments, FilesAndWindowPicture) {
    LaunchArguments launch = parse({"a.pdf", "/abs/b.docx", "../c.png", "-style", "./d.txt"});
    EXPECT_EQ(launch.files,
              (Files{"/home/u/a.pdf", "/abs/b.docx", "/home/c.png", "/home/u/d.txt"}));
    EXPECT_FALSE(launch.shotPath);

    launch = parse({"a.pdf", "-VelloraShot", "shot.png", "-VelloraShot", "other.png", "b.pdf"});
    EXPECT_EQ(launch.shotPath, fs::path("shot.png"));
    EXPECT_EQ(launch.files, (Files{"/home/u/a.pdf", "/home/u/b.pdf"}));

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
    EXPECT_EQ(info.st_mode & 077, 0u); // only this user may connect

    const std::string odd = std::string("/x/caf") + char(0xE9) + ".pdf";
    const Files files{"/x/a.pdf", odd};
    for (const Files& sent : {files, Files{}}) {
        auto handed =
            std::async(std::launch::async, [&] { return SingleInstance(socket).handOver(sent); });
        ASSERT_TRUE(waitUntil(
            [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(handed.get());
    }
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], files);
    EXPECT_TRUE(received[1].empty());
}

TEST(SingleInstance, NoRunningInstanceOrAStaleSocket) {
    TempDir dir;
    const QString socket = QString::fromStdString((dir / "socket").string());
    EXPECT_FALSE(SingleInstance(socket).handOver({"/x/a.pdf"}, 500));
    writeFile(dir / "socket", "left behind");
    SingleInstance server(socket);
    EXPECT_TRUE(server.listen([](Files) {}));
    SingleInstance second(socket);
    EXPECT_FALSE(second.listen([](Files) {})); // never takes a live instance's socket
}

TEST(SingleInstance, SocketStaysPrivate) {
    TempDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
    EXPECT_EQ(SingleInstance::defaultSocketPath(),
              QString::fromStdString((runtime / "vellora-orvin.socket").string()));
    fs::permissions(runtime.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::optional<QString> fallback = SingleInstance::defaultSocketPath();
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->startsWith(QString::fromStdString(runtime.path().string())));
    qputenv("XDG_RUNTIME_DIR", saved);
}

class CommandsTest : public AppTest {
protected:
    CommandsTest()
        : model(servicesConverting([this](const fs::path& url, const AppServices::Progress&) {
              std::unique_lock lock(mutex);
              released.wait(lock, [this] { return open; });
              return resultFor(url);
          })),
          window(model), commands(model, window) {
        model.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    }
    ~CommandsTest() override {
        release();
        waitUntil([&] { return !model.isRunning(); });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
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
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true}));
    TempDir dir;
    model.add({dir / "a.pdf"});
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, true}));
    model.start();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false}));
    ASSERT_TRUE(
        waitUntil([&] { return model.items()[0]->status().is(QueueItem::Status::Case::running); }));
    commands.stop()->trigger();
    release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, true}));
    commands.removeFinished()->trigger();
    EXPECT_TRUE(model.items().empty());
}

TEST_F(CommandsTest, LanguageSwitchBuildsTheMenusAnew) {
    window.resize(1200, 800);
    window.show();
    const QSize size = window.size();
    model.setArabic(true);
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
    const std::size_t line = entry.find("\nMimeType=");
    ASSERT_NE(line, std::string::npos);
    const QStringList listed =
        QString::fromStdString(entry.substr(line + 10, entry.find('\n', line + 1) - line - 10))
            .split(';', Qt::SkipEmptyParts);
    const QMimeDatabase types;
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
    EXPECT_NE(entry.find("Exec=vellora-orvin %F"), std::string::npos);
}

// The application itself, started on the offscreen platform with settings of its own.
class LaunchTest : public ::testing::Test {
protected:
    QProcess& launch(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime().string()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(home.path().string()));
        process.start(QStringLiteral(VELLORA_APP_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        return process;
    }
    fs::path runtime() {
        const fs::path folder = home / "runtime";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        return folder;
    }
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
    launch({"-VelloraShot", "window.png"});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    const QImage picture(QString::fromStdString((home / "window.png").string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(1180, 760));
}

TEST_F(LaunchTest, WindowPictureIntoAnUnwritableFolderStillQuits) {
    launch({"-VelloraShot", "/proc/no-such-folder/window.png"});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_FALSE(fs::exists("/proc/no-such-folder/window.png"));
}

TEST_F(LaunchTest, ShotAsLastArgumentRunsOnAndHandsOver) {
    writeFile(home / "a.pdf", "%PDF-1.4\n");
    launch({"-VelloraShot"});
    EXPECT_FALSE(process.waitForFinished(4500));
    QProcess second;
    QProcessEnvironment environment = process.processEnvironment();
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(process.workingDirectory());
    second.start(QStringLiteral(VELLORA_APP_EXECUTABLE), {QStringLiteral("a.pdf")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(process.state(), QProcess::Running);
}

} // namespace
} // namespace vellora::test
