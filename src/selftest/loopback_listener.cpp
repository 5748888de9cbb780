#include "selftest/loopback_listener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace varmel::SelfTests {

std::optional<quint16> LoopbackListener::listen()
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackListener::accept);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return std::nullopt;
    return m_server->serverPort();
}

void LoopbackListener::accept()
{
    // Drains every pending connection, since one signal may stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        serve(socket);
    }
}

QTimer *LoopbackListener::abortAfter(QTcpSocket *socket, std::chrono::milliseconds limit)
{
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QTcpSocket::abort);
    timer->start(limit);
    return timer;
}

LoopbackThread::LoopbackThread(const QString &name, LoopbackListener *listener) : m_listener(listener)
{
    m_thread.setObjectName(name);
    m_listener->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    m_thread.start();
}

LoopbackThread::~LoopbackThread()
{
    stop();
}

std::optional<quint16> LoopbackThread::start()
{
    std::optional<quint16> port;
    if (!m_thread.isRunning())
        return port;
    // Blocks until listen() returns on the listener's thread; calling start() from that same
    // thread would deadlock.
    QMetaObject::invokeMethod(m_listener, [&] { port = m_listener->listen(); }, Qt::BlockingQueuedConnection);
    return port;
}

void LoopbackThread::stop()
{
    m_thread.quit();
    m_thread.wait();
}

} // namespace varmel::SelfTests
