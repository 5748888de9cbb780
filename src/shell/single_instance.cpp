#include "shell/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <cerrno>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varmel {

namespace {

const QString kSocketName = QStringLiteral("varmel.socket");

// Which user is at the other end of a connected local socket; nothing when
// the kernel cannot say.
std::optional<uid_t> peerUid(const QLocalSocket &socket)
{
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

bool isOwnPeer(const QLocalSocket &socket)
{
    return peerUid(socket) == ::getuid();
}

// The socket file at `path` is a socket of this user's (not a link).
bool isOwnSocketFile(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
        && info.st_uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent) : QObject(parent), m_name(std::move(serverName))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::defaultServerName()
{
    return serverNameIn(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

QString SingleInstance::serverNameIn(const QString &runtimeFolder, const QString &tempFolder)
{
    if (!runtimeFolder.isEmpty() && isPrivateFolder(runtimeFolder))
        return QDir(runtimeFolder).filePath(kSocketName);
    // No private runtime folder (su, sudo, cron, ssh without a session): a
    // folder of our own, made 0700. One that someone else made first, or
    // that is a link or open to others, is not used.
    const QString own = QDir(tempFolder).filePath(QStringLiteral("varmel-%1").arg(::getuid()));
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(own))
        return {};
    return QDir(own).filePath(kSocketName);
}

bool SingleInstance::isPrivateFolder(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QStringList SingleInstance::resolvedArguments(const QStringList &arguments, const QString &workingFolder)
{
    // A scheme as RFC 3986 spells it; a relative path that happens to hold a
    // colon is still a path when such a file exists.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QDir folder(workingFolder);
    QStringList resolved;
    resolved.reserve(arguments.size());
    for (const QString &argument : arguments) {
        const bool path = !argument.isEmpty() && QDir::isRelativePath(argument)
            && (!scheme.match(argument).hasMatch() || QFileInfo::exists(folder.filePath(argument)));
        resolved.append(path ? QDir::cleanPath(folder.absoluteFilePath(argument)) : argument);
    }
    return resolved;
}

bool SingleInstance::forward(const QStringList &arguments) const
{
    // Only a socket of this user's is spoken to, and only when the listener
    // is this user too (the file could be swapped after the look).
    if (m_name.isEmpty() || !isOwnSocketFile(m_name))
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    const int timeout = int(kClientTimeout.count());
    if (!socket.waitForConnected(timeout))
        return false;
    if (!isOwnPeer(socket)) {
        socket.abort();
        return false;
    }

    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream << resolvedArguments(arguments, QDir::currentPath());
    }
    if (payload.size() > qsizetype(kMaxMessageBytes))
        return false;
    const quint32 length = qToBigEndian(quint32(payload.size()));
    socket.write(reinterpret_cast<const char *>(&length), sizeof length);
    socket.write(payload);
    const int acknowledgeTimeout = int(kAcknowledgeTimeout.count());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(acknowledgeTimeout))
            return false;
    }
    // The instance is there; wait for it to confirm it has the message.
    if (!socket.waitForReadyRead(acknowledgeTimeout))
        return false;
    return socket.read(1) == QByteArray(1, kAcknowledge);
}

bool SingleInstance::listen()
{
    if (m_name.isEmpty())
        return false;
    if (m_server.listen(m_name))
        return true;
    if (m_server.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // Someone may have started in the meantime: only a socket nobody
    // answers on is a leftover to replace.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(int(kClientTimeout.count())))
        return false;
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Links come from this user's own starts only.
        if (!isOwnPeer(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guard(socket);
        // A client that never finishes its message is dropped.
        QTimer::singleShot(kAcknowledgeTimeout, socket, [guard] {
            if (guard)
                guard->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto read = [this, socket] {
            constexpr qint64 header = sizeof(quint32);
            if (socket->bytesAvailable() < header)
                return;
            quint32 length = 0;
            socket->peek(reinterpret_cast<char *>(&length), header);
            length = qFromBigEndian(length);
            if (length > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < header + qint64(length))
                return;
            socket->skip(header);
            const QByteArray payload = socket->read(length);
            QStringList arguments;
            QDataStream stream(payload);
            stream >> arguments;
            if (stream.status() != QDataStream::Ok) {
                socket->abort();
                return;
            }
            socket->write(QByteArray(1, kAcknowledge));
            socket->flush();
            socket->disconnectFromServer();
            emit argumentsReceived(arguments);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();  // what arrived before the connection was taken
    }
}

} // namespace varmel
