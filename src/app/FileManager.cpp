/*
 * Reveals files through the freedesktop FileManager1 D-Bus service, or opens the first file's
 * folder when no message can be sent. Single files are opened with the desktop's default handler.
 */
#include "app/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace vellora::FileManager {

namespace {

QUrl fileUrl(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

} // namespace

void reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) {
        return;
    }
    QStringList uris;
    for (const auto& file : files) {
        uris << fileUrl(file).toString();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes the list of file URIs and a startup id, which is passed empty here.
        call << uris << QString();
        // send only queues the message. Success means it was sent, not that a file manager showed
        // the files.
        if (bus.send(call)) {
            return;
        }
    }
    // Only the first file's parent folder is opened, even when the files lie in several folders.
    QDesktopServices::openUrl(fileUrl(files.front().parent_path()));
}

void open(const std::filesystem::path& file) {
    QDesktopServices::openUrl(fileUrl(file));
}

} // namespace vellora::FileManager
