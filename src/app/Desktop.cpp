#include "app/Desktop.h"

#include "app/LocalFile.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>
#include <set>

namespace vellora::Desktop {

namespace {

void openFolders(const std::vector<std::filesystem::path>& files) {
    std::set<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) {
        folders.insert(file.parent_path());
    }
    for (const std::filesystem::path& folder : folders) {
        QDesktopServices::openUrl(LocalFile::toUrl(folder));
    }
}

} // namespace

void reveal(const std::vector<std::filesystem::path>& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders(files);
        return;
    }
    QStringList uris;
    for (const std::filesystem::path& file : files) {
        uris << QString::fromUtf8(LocalFile::toUrl(file).toEncoded());
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, files](QDBusPendingCallWatcher*) {
                         if (watcher->isError()) {
                             openFolders(files);
                         }
                         watcher->deleteLater();
                     });
}

void requestAttention() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            QApplication::alert(window);
        }
    }
}

} // namespace vellora::Desktop
