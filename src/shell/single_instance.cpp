#include "shell/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

namespace varmel {

SingleInstance::SingleInstance(QString serverName, QObject *parent) : QObject(parent), m_name(std::move(serverName))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("varmel.socket"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("varmel-%1.socket").arg(::getuid()));
}

bool SingleInstance::forward(const QStringList &arguments) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    const int timeout = int(kClientTimeout.count());
    if (!socket.waitForConnected(timeout))
        return false;

    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream << arguments;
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
