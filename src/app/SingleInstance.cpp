/*
 * Keeps one instance per user. `defaultSocketPath` picks a socket inside a folder only this user
 * can use. A later launch calls `handOver`, which writes a count and the file paths with
 * `QDataStream` and then waits for one acknowledgement byte. The running instance calls `listen`,
 * which first probes for a live server, clears any stale socket and serves. `serve` checks the
 * peer's user, reads the message as a transaction, acknowledges it and delivers the files through
 * a queued call. `close` stops serving and removes the temporary folder.
 */
#include "app/SingleInstance.h"

#include "app/LocalFile.h"
#include "platform/PrivateFolder.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace vellora {

namespace {

// The single byte the server sends back once the files are read.
constexpr char acknowledgement = '\x06';

// Made private to this user when missing.
bool madePrivate(const QString& folder) {
    try {
        // A `filesystem_error` means no private folder could be made, so the caller gets false.
        PrivateFolder::ensure(LocalFile::fromName(folder));
        return true;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

// The socket's folder in the shared temporary folder, where there is no runtime folder.
QString privateFolderName() {
    // Named after the effective uid, so two users never share a folder.
    return QStringLiteral("vellora-orvin-%1").arg(::geteuid());
}

bool peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // On Linux, `SO_PEERCRED` yields the connecting process's credentials; if the call fails, the
    // peer is refused.
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           peer.uid == ::geteuid();
}

QByteArray encode(const SingleInstance::Files& files) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    // The count comes first, then each path's native bytes; `serve` reads them back in the same
    // order.
    out << quint32(files.size());
    for (const auto& file : files) {
        out << QByteArray::fromStdString(file.native());
    }
    return message;
}

} // namespace

std::optional<QString> SingleInstance::defaultSocketPath() {
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    // The runtime folder is used only when it is private to this user.
    if (!runtime.isEmpty() && PrivateFolder::isPrivate(LocalFile::fromName(runtime))) {
        return runtime + QStringLiteral("/vellora-orvin.socket");
    }
    const QString folder = QDir::tempPath() + QLatin1Char('/') + privateFolderName();
    if (!madePrivate(folder)) {
        return std::nullopt;
    }
    return folder + QStringLiteral("/socket");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

bool SingleInstance::handOver(const Files& files, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    // Each step gets the whole timeout of its own, so the total wait can exceed `timeoutMs`.
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(encode(files));
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // Loops until at least one byte has arrived, or a wait times out.
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    char answer = 0;
    // Any byte other than the acknowledgement counts as a refusal.
    return socket.getChar(&answer) && answer == acknowledgement;
}

bool SingleInstance::listen(std::function<void(Files)> received) {
    received_ = std::move(received);
    // Listening would replace the socket of a running instance: ask first.
    QLocalSocket probe;
    probe.connectToServer(path_);
    // A successful connection means another instance is serving, so its socket is left alone.
    if (probe.waitForConnected(500)) {
        return false;
    }
    QLocalServer::removeServer(path_); // left behind by an instance that ended abruptly
    // Restricts the socket file to this user.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) {
        return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection, since one signal can stand for several.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            serve(socket);
        }
    });
    return true;
}

void SingleInstance::close() {
    server_.close();
    received_ = nullptr;
    // The folder made for the socket in the shared temporary folder goes with it (a later
    // launch makes it again); the runtime folder is the system's.
    const QFileInfo socket(path_);
    // Only the folder made under the temporary folder is removed; `rmdir` succeeds only on an
    // empty folder.
    if (socket.dir().dirName() == privateFolderName())
        ::rmdir(QFile::encodeName(socket.path()).constData());
}

void SingleInstance::serve(QLocalSocket* socket) {
    // Also deletes a socket that is aborted just below, when it disconnects.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(*socket)) {
        socket->abort();
        return;
    }
    // Shared by the lambda, so the stream persists across `readyRead` calls.
    auto in = std::make_shared<QDataStream>(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, in] {
        // If the message is incomplete, `commitTransaction` rolls back, and the next `readyRead`
        // reads again from the start.
        in->startTransaction();
        quint32 count = 0;
        *in >> count;
        Files files;
        // Stops early once the stream runs out of data or fails.
        for (quint32 i = 0; i < count && in->status() == QDataStream::Ok; ++i) {
            QByteArray file;
            *in >> file;
            files.emplace_back(file.toStdString());
        }
        if (!in->commitTransaction()) {
            return; // the rest is still on its way
        }
        if (!received_) {
            socket->abort(); // closed meanwhile: the launch opens its own window
            return;
        }
        // The acknowledgement is sent before delivery, so the launching process can end at once.
        socket->putChar(acknowledgement);
        socket->flush();
        socket->disconnectFromServer();
        // Queued, so the callback runs after this slot returns. `received_` is checked again
        // because `close` may run in between.
        QMetaObject::invokeMethod(
            this,
            [this, files = std::move(files)] {
                if (received_) {
                    received_(files);
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace vellora
