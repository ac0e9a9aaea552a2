#pragma once
// One running application per user: a later launch hands its files to the running one over a
// local socket that only this user can reach, and ends.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vellora {

class SingleInstance final : public QObject {
public:
    using Files = std::vector<std::filesystem::path>;

    // The socket in the user's runtime folder, or in a private folder under the temporary one;
    // none when no private place can be made.
    static std::optional<QString> defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

    // True when a running instance took the files (also none): this launch should then end.
    bool handOver(const Files& files, int timeoutMs = 3000);

    // Serves later launches; their files reach the callback on the main thread. False when the
    // socket cannot be served.
    bool listen(std::function<void(Files)> received);

    // Stops serving and removes the socket, so that a later launch starts an instance of its own
    // instead of handing its files to one that is ending.
    void close();

private:
    void serve(QLocalSocket* socket);

    QString path_;
    QLocalServer server_;
    std::function<void(Files)> received_;
};

} // namespace vellora
