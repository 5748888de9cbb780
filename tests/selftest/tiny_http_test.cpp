/*
 * Tests TinyHTTP, a one-shot local HTTP server that answers any request with a fixed JSON body and
 * then closes. response() is checked byte for byte. The connection fixture starts a server on a
 * free port, sends a request in parts and reads until the server closes. This shows that nothing
 * is sent before the blank line ending the head, and that a head longer than one read still gets
 * the full answer.
 */
#include "selftest/provider_fixtures.h"
#include "selftest/tiny_http.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

using namespace varmel::SelfTests;
using varmel::test::waitUntil;

namespace {

TEST(TinyHTTP, ResponseCountsTheBodyInBytes)
{
    // "é" is two bytes in UTF-8, so Content-Length is 4 for three characters.
    EXPECT_EQ(TinyHTTP::response("é{}"),
              QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n"
                         "Connection: close\r\n\r\né{}"));
}

class TinyHTTPConnection : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::optional<quint16> started = server.start();
        ASSERT_TRUE(started.has_value());
        port = *started;
    }

    // Sends `parts` one after another and reads until the server closes.
    QByteArray exchange(const QList<QByteArray> &parts, QByteArray *beforeLast = nullptr)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(10000));
        QByteArray received;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Before the last part, a second complete request is sent and its answer awaited;
            // whatever the first socket has by then is kept as the early reply.
            if (i == parts.size() - 1 && beforeLast) {
                // Give an early answer every chance to arrive before the head ends.
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                probe.write("GET / HTTP/1.1\r\n\r\n");
                waitUntil([&] {
                    probe.readAll();
                    return probe.state() == QAbstractSocket::UnconnectedState;
                });
                received += socket.readAll();
                *beforeLast = received;
            }
            socket.write(parts[i]);
            socket.flush();
        }
        waitUntil([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        // One more read after the close picks up bytes that arrived in the same turn as the
        // disconnect.
        received += socket.readAll();
        return received;
    }

    // The server is built with the YTS fixture, so every answer carries that body.
    TinyHTTP server{ytsJSON()};
    quint16 port = 0;
};

TEST_F(TinyHTTPConnection, AnswersOnlyOnceTheWholeHeadHasArrived)
{
    QByteArray early;
    const QByteArray reply = exchange({"GET /api/v2/list_movies.json?query_term=bunny HTTP/1.1\r\n",
                                       "Host: 127.0.0.1\r\nUser-Agent: x\r\n", "\r\n"},
                                      &early);
    // The head lacked its final blank line until the last part, so nothing may have arrived before
    // it.
    EXPECT_TRUE(early.isEmpty());
    EXPECT_EQ(reply, TinyHTTP::response(ytsJSON()));
}

// A head larger than one read: every byte is read before the close, so the
// client gets the whole answer instead of a reset.
TEST_F(TinyHTTPConnection, LongHeadStillGetsTheWholeAnswer)
{
    const QByteArray head = "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(12000, 'f') + "\r\n\r\n";
    EXPECT_EQ(exchange({head}), TinyHTTP::response(ytsJSON()));
}

} // namespace
