#include "AppTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>

namespace vellora::test {

namespace {

std::filesystem::path& settingsRoot() {
    static std::filesystem::path root;
    return root;
}

} // namespace

std::filesystem::path settingsFile() {
    return settingsRoot() / "Vellora Orvin" / "Vellora Orvin.conf";
}

AppTest::AppTest() {
    QSettings().clear();
    QSettings().sync();
    std::filesystem::remove(settingsFile());
}

AppTest::~AppTest() {
    QSettings().clear();
    QSettings().sync();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

AppServices servicesConverting(AppServices::Convert convert, int processors) {
    AppServices services;
    services.makeConverter = [convert](const ExportSettings&, const std::string&, bool) {
        return convert;
    };
    services.quitAppsLaunchedForExport = [] {};
    services.processorCount = processors;
    return services;
}

ConversionResult resultFor(const std::filesystem::path& output, std::int64_t in, std::int64_t out) {
    ConversionResult result;
    result.outputs = {output};
    result.inputBytes = in;
    result.outputBytes = out;
    result.notes = {LocalText::foreign("done")};
    return result;
}

std::vector<std::filesystem::path> urlsOf(const AppModel& model) {
    std::vector<std::filesystem::path> urls;
    for (const QueueItemRef& item : model.items()) {
        urls.push_back(item->url());
    }
    return urls;
}

QString& busAddress() {
    static QString address;
    return address;
}

QString privateBusAddress() {
    return busAddress();
}

// A session bus of the suite's own, so that no desktop service of the machine is reached. Its
// socket lives in a folder of the suite's, removed with it: a killed daemon leaves its socket
// behind, and one per test process would pile up in the shared temporary folder.
class PrivateBus {
public:
    PrivateBus() {
        // The bus ends with the suite, also when the suite itself crashes.
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        const QString address =
            QStringLiteral("--address=unix:dir=") + QString::fromStdString(folder_.path().string());
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), address,
                       QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            busAddress() = QString::fromUtf8(daemon_.readLine()).trimmed();
            qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress().toUtf8());
        }
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }

private:
    TempDir folder_; // first: it outlives the daemon
    QProcess daemon_;
};

} // namespace vellora::test

// The suite runs on the offscreen platform with its own user-settings folder.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vellora Orvin"));
    QApplication::setApplicationName(QStringLiteral("Vellora Orvin"));
    vellora::test::PrivateBus bus;
    vellora::test::TempDir settings;
    vellora::test::settingsRoot() = settings.path();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settings.path().string()));
    return RUN_ALL_TESTS();
}
