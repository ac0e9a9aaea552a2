#include "app/LocalFile.h"

#include <QByteArray>
#include <QFile>

namespace vellora::LocalFile {

std::filesystem::path fromName(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

// The decoded path would turn bytes that are not UTF-8 into replacement characters; the encoded
// one still holds them.
std::filesystem::path fromUrl(const QUrl& url) {
    if (!url.isLocalFile()) {
        return {};
    }
    return std::filesystem::path(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

QString toName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QUrl toUrl(const std::filesystem::path& path) {
    const QByteArray absolute =
        QByteArray::fromStdString(std::filesystem::absolute(path).lexically_normal().native());
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(absolute.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

} // namespace vellora::LocalFile
