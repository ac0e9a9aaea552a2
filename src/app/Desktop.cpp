/*
 * Works with the desktop around the application. reveal() asks the file manager over the session
 * D-Bus to show the files and falls back to opening their folders; requestAttention() alerts the
 * visible top-level windows while the application is in the background. reveal() builds one
 * fallback closure, openOrTell, and uses it both when there is no session bus and when the
 * asynchronous ShowItems call fails. The closure calls notFound only when the folders also fail to
 * open and the context, if one was given, still exists.
 */
#include "app/Desktop.h"

#include "app/LocalFile.h"
#include "model/Texts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <set>

namespace vellora::Desktop {

namespace {

// False when no program could be started to open them.
bool openFolders(const std::vector<std::filesystem::path>& files) {
    // The set collapses files that share a folder, so each folder opens once; three files in two
    // folders give two requests.
    std::set<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) {
        folders.insert(file.parent_path());
    }
    bool opened = true;
    for (const std::filesystem::path& folder : folders) {
        // The call comes first in the expression, so every folder is tried even after one has
        // failed.
        opened = QDesktopServices::openUrl(LocalFile::toUrl(folder)) && opened;
    }
    return opened;
}

} // namespace

LocalText noFileManagerText() {
    return LocalText::of([] { return T("No file manager was found to show the files."); });
}

void reveal(const std::vector<std::filesystem::path>& files, std::function<void()> notFound,
            QObject* context) {
    const QPointer<QObject> watched(context);
    // watching records whether a context was given at all: with no context the callback always
    // runs, while a destroyed context, seen as a null QPointer, stops it.
    auto openOrTell = [files, notFound, watched, watching = context != nullptr] {
        if (!openFolders(files) && notFound && (!watching || watched)) {
            notFound();
        }
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openOrTell();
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
    // The second argument, the startup id, is left empty.
    call << uris << QString();
    // The watcher is parented to the application and deletes itself after the reply, so it does
    // not depend on the caller's context for its lifetime.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, openOrTell](QDBusPendingCallWatcher*) {
                         if (watcher->isError()) {
                             openOrTell();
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
