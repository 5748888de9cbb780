#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace varmel::SelfTests {

// A TCP listener on 127.0.0.1 whose connections are served on the thread
// the listener lives on.
class LoopbackListener : public QObject
{
public:
    // Listens at an ephemeral port; nothing when it cannot.
    std::optional<quint16> listen();

protected:
    // Takes over one accepted connection.
    virtual void serve(QTcpSocket *socket) = 0;
    // Aborts the socket once `limit` passes; restart the timer to extend it.
    static QTimer *abortAfter(QTcpSocket *socket, std::chrono::milliseconds limit);

private:
    void accept();

    QTcpServer *m_server = nullptr;
};

// Runs a listener on a thread of its own, so that its answers do not wait
// on the main thread, which the checks block while they wait for the engine.
class LoopbackThread
{
public:
    // Takes the listener, which must have no parent.
    LoopbackThread(const QString &name, LoopbackListener *listener);
    ~LoopbackThread();
    LoopbackThread(const LoopbackThread &) = delete;
    LoopbackThread &operator=(const LoopbackThread &) = delete;

    std::optional<quint16> start();
    // Closes the listener and every connection and ends the thread.
    void stop();

private:
    QThread m_thread;
    LoopbackListener *m_listener; // lives on m_thread
};

} // namespace varmel::SelfTests
