/*
 * Serves one fixed HTTP answer per connection from a listener on its own thread. Each socket
 * collects bytes until the blank line ending the request head arrives, or until kMaxHeadBytes is
 * reached. It then gets the prebuilt response followed by a graceful close. The response text is
 * built once, in the constructor.
 */
#include "selftest/tiny_http.h"

#include <QTcpSocket>

#include <memory>

namespace varmel::SelfTests {

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

// Everything here runs on the server's thread.
class TinyHTTPListener : public LoopbackListener
{
public:
    explicit TinyHTTPListener(QByteArray response) : m_response(std::move(response)) {}

protected:
    void serve(QTcpSocket *socket) override
    {
        struct Request
        {
            QByteArray head;
            bool answered = false;
        };
        auto request = std::make_shared<Request>();
        // Unlike a timer restarted on each read, this limit caps the connection's whole life and
        // never restarts.
        abortAfter(socket, TinyHTTP::kConnectionLimit);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            const QByteArray received = socket->readAll();
            // Bytes arriving after the answer are still read and dropped, so none stay unread when
            // the socket closes.
            if (request->answered)
                return;
            request->head.append(received);
            // An oversized head without its end is still answered, not refused.
            if (!request->head.contains(kHeadEnd) && request->head.size() < TinyHTTP::kMaxHeadBytes)
                return;
            request->answered = true;
            socket->write(m_response);
            // Qt closes once every byte of the answer has gone out.
            socket->disconnectFromHost();
        });
    }

private:
    const QByteArray m_response;
};

} // namespace

TinyHTTP::TinyHTTP(const QByteArray &body)
    : m_thread(QStringLiteral("test.http"), new TinyHTTPListener(response(body)))
{
}

QByteArray TinyHTTP::response(const QByteArray &body)
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

} // namespace varmel::SelfTests
