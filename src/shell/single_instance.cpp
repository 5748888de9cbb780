#include "shell/single_instance.h"

#include "storage/settings_store.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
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

SingleInstance::SingleInstance(const Place &place, QObject *parent) : SingleInstance(place.name, parent)
{
    m_refusal = place.refusal;
}

SingleInstance::Place SingleInstance::defaultPlace()
{
    const QString systemRuntime = QStringLiteral("/run/user/%1").arg(::getuid());
    return placeIn({qEnvironmentVariable("XDG_RUNTIME_DIR"), systemRuntime}, QDir::tempPath(),
                   SettingsStore::appSupport());
}

SingleInstance::Place SingleInstance::placeIn(const QStringList &runtimeFolders, const QString &tempFolder,
                                              const QString &dataFolder)
{
    QString refusal;
    // The socket in `folder` when that holds it; else why not, kept for the log.
    const auto take = [&refusal](const QString &folder, const QString &socketName) -> QString {
        const QString name = QDir(folder).filePath(socketName);
        QString why = folderRefusal(folder);
        if (why.isEmpty() && QFile::encodeName(name).size() > kMaxSocketPathBytes)
            why = QStringLiteral("the path is too long for a local socket");
        if (why.isEmpty())
            return name;
        refusal = QStringLiteral("%1 (%2)").arg(name, why);
        return {};
    };
    for (const QString &folder : runtimeFolders) {
        // A runtime folder that is missing is no runtime folder: nothing to say.
        if (folder.isEmpty() || !QFileInfo::exists(folder))
            continue;
        if (const QString name = take(folder, kSocketName); !name.isEmpty())
            return {name, {}};
    }
    // No private runtime folder (su, sudo, cron, ssh without a session): a
    // folder of our own, made 0700. One that someone else made first, or
    // that is a link or open to others, is not used.
    const QString own = QDir(tempFolder).filePath(QStringLiteral("varmel-%1").arg(::getuid()));
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        refusal = QStringLiteral("%1 (%2)").arg(own, QString::fromLocal8Bit(std::strerror(errno)));
    else if (const QString name = take(own, kSocketName); !name.isEmpty())
        return {name, {}};
    // The program's own data folder, which nobody else can make first. A
    // home shared by several machines holds a socket per machine.
    if (!dataFolder.isEmpty()) {
        const QString host = QSysInfo::machineHostName();
        const QString socketName = QStringLiteral("varmel-%1.socket").arg(host.isEmpty() ? QStringLiteral("local") : host);
        if (const QString name = take(dataFolder, socketName); !name.isEmpty())
            return {name, {}};
    }
    return {{}, refusal};
}

QString SingleInstance::folderRefusal(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a link, not a folder");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("not a folder");
    if (info.st_uid != ::getuid())
        return QStringLiteral("the folder belongs to another user");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("the folder is open to other users");
    return {};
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

QString SingleInstance::listenFailure() const
{
    if (m_name.isEmpty())
        return m_refusal.isEmpty() ? QStringLiteral("no private folder for the socket") : m_refusal;
    return QStringLiteral("%1 (%2)").arg(m_name, m_server.errorString());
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
