/*
 * Runs tracker announces as coroutines on the calling thread's event loop. announce picks http or
 * udp by the lower-cased scheme. http composes the query URL with httpAnnounceText and awaits
 * fetchData under size and time limits. udp opens one QUdpSocket and performs two exchanges,
 * connect then announce, each with a fresh random transaction id. Each exchange is a
 * DatagramExchange awaiter whose heap-held State wires the socket's signals and a single-shot
 * timer to one finish step; finish records the first outcome and posts the coroutine's resumption
 * to the event loop. Every failure along the way ends as an empty optional.
 */
#include "engine/trackers.h"

#include "storage/net.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <coroutine>
#include <exception>
#include <memory>

namespace varmel::Tracker {

namespace {

constexpr qsizetype kMaxDatagram = 65536;

// Transaction ids and the announce key come from the system generator, so they cannot be predicted
// from earlier values.
quint32 randomU32()
{
    return QRandomGenerator::system()->generate();
}

// Waits for the first of: a reply datagram, a socket error, the time limit.
// The first event decides; the waiting coroutine is resumed exactly once, and
// from the event loop rather than from inside the socket's signal, so the
// caller may delete the socket right after.
class DatagramExchange
{
public:
    // The state sits behind a unique_ptr because it holds a QObject and a QTimer, which cannot be
    // moved, and the lambdas capture its address; this lets the awaiter itself be moved freely.
    DatagramExchange(QUdpSocket &socket, QByteArray datagram, std::chrono::milliseconds timeout)
        : m_state(std::make_unique<State>())
    {
        m_state->socket = &socket;
        m_state->datagram = std::move(datagram);
        m_state->timeout = timeout;
    }

    // Never ready, so the coroutine always suspends; even an outcome decided inside start reaches
    // it only through the posted resume.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->start(handle); }
    std::optional<QByteArray> await_resume() { return std::move(m_state->result); }

private:
    struct State
    {
        QPointer<QUdpSocket> socket;
        QByteArray datagram;
        std::chrono::milliseconds timeout{};
        // Every connection uses context as its receiver, so destroying the state cuts them all,
        // and a resume still pending is dropped with it.
        QObject context; // owns every connection of this exchange
        QTimer timer;
        std::coroutine_handle<> handle;
        std::optional<QByteArray> result;
        bool done = false;

        void start(std::coroutine_handle<> h)
        {
            handle = h;
            QObject *ctx = &context;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, ctx, [this] { finish(std::nullopt); });
            timer.start(timeout);
            QObject::connect(socket, &QAbstractSocket::errorOccurred, ctx, [this] { finish(std::nullopt); });
            QObject::connect(socket, &QIODevice::readyRead, ctx, [this] { receive(); });
            // A connected socket sends at once. An unconnected one (lookup or connection already
            // failed) finishes empty. One still looking up or connecting sends on connected, and
            // the timer started above also covers that wait.
            if (socket->state() == QAbstractSocket::ConnectedState)
                send();
            else if (socket->state() == QAbstractSocket::UnconnectedState)
                finish(std::nullopt);
            else
                QObject::connect(socket, &QAbstractSocket::connected, ctx, [this] { send(); });
        }

        void send()
        {
            // A datagram left over from an earlier exchange is no answer to this one.
            while (socket->hasPendingDatagrams())
                socket->readDatagram(nullptr, 0);
            // A short or failed write ends the exchange empty at once instead of leaving it to the
            // timer.
            if (socket->write(datagram) != datagram.size())
                finish(std::nullopt);
        }

        void receive()
        {
            // readyRead can arrive with no datagram queued; returning keeps the exchange waiting.
            if (!socket->hasPendingDatagrams())
                return;
            const qint64 size = socket->pendingDatagramSize();
            // pendingDatagramSize is -1 when nothing is queued; the bound turns that into 0 and
            // caps a larger size at 64 KiB, and read then gives the bytes actually taken.
            QByteArray data(qBound<qint64>(0, size, kMaxDatagram), Qt::Uninitialized);
            const qint64 read = socket->readDatagram(data.data(), data.size());
            if (read < 0) {
                finish(std::nullopt);
                return;
            }
            data.truncate(read);
            // The first datagram settles the exchange whatever it holds; matching it to the
            // transaction is left to the parse functions.
            finish(std::move(data));
        }

        void finish(std::optional<QByteArray> value)
        {
            // done makes the first of reply, error and timeout the only one that counts; later
            // signals or a late timeout stop here.
            if (done)
                return;
            done = true;
            result = std::move(value);
            timer.stop();
            // The QPointer is null if the socket is already gone, so disconnect is never handed a
            // deleted object.
            if (socket)
                QObject::disconnect(socket, nullptr, &context, nullptr);
            // Resuming through a zero-delay timer returns to the event loop first, so the
            // coroutine never runs inside a socket or timer signal.
            QTimer::singleShot(0, &context, [h = handle] { h.resume(); });
        }
    };

    std::unique_ptr<State> m_state;
};

} // namespace

QCoro::Task<std::optional<QByteArray>> exchange(QUdpSocket &socket, QByteArray datagram,
                                                std::chrono::milliseconds timeout)
{
    co_return co_await DatagramExchange(socket, std::move(datagram), timeout);
}

QCoro::Task<std::optional<TrackerResult>> http(QUrl url, QByteArray infoHash, QByteArray peerId, quint16 port)
{
    if (!url.isValid())
        co_return std::nullopt;
    // The tracker URL is fully encoded before the query is appended, and the result is parsed in
    // strict mode, so a malformed composition is refused rather than repaired.
    const QUrl request(httpAnnounceText(url.toString(QUrl::FullyEncoded), infoHash, peerId, port),
                       QUrl::StrictMode);
    if (!request.isValid())
        co_return std::nullopt;
    QByteArray body;
    try {
        // fetchData reports failure by throwing; any std::exception becomes an empty result, as
        // does a body that parseHttpReply refuses.
        body = co_await fetchData(request, kHttpTimeout, kMaxHttpReplyBytes);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    co_return parseHttpReply(body);
}

QCoro::Task<std::optional<TrackerResult>> udp(QUrl url, QByteArray infoHash, QByteArray peerId, quint16 port,
                                              std::chrono::milliseconds exchangeTimeout)
{
    const std::optional<std::pair<QString, quint16>> endpoint = udpEndpoint(url);
    if (!endpoint)
        co_return std::nullopt;

    // One socket per announce; the name lookup runs inside the first exchange.
    auto socket = std::make_unique<QUdpSocket>();
    // connectToHost returns at once; the lookup and connection outcome is picked up by the first
    // exchange's start.
    socket->connectToHost(endpoint->first, endpoint->second);

    const quint32 connectTxn = randomU32();
    const std::optional<QByteArray> connectReply =
        co_await exchange(*socket, udpConnectRequest(connectTxn), exchangeTimeout);
    if (!connectReply)
        co_return std::nullopt;
    const std::optional<quint64> connectionId = parseUdpConnectReply(*connectReply, connectTxn);
    if (!connectionId)
        co_return std::nullopt;

    // A separate random id for the announce lets its parser reject a late reply to the connect
    // exchange.
    const quint32 announceTxn = randomU32();
    const std::optional<QByteArray> announceReply = co_await exchange(
        *socket, udpAnnounceRequest(*connectionId, announceTxn, infoHash, peerId, randomU32(), port),
        exchangeTimeout);
    if (!announceReply)
        co_return std::nullopt;
    co_return parseUdpAnnounceReply(*announceReply, announceTxn);
}

QCoro::Task<std::optional<TrackerResult>> announce(QString tracker, QByteArray infoHash, QByteArray peerId,
                                                   quint16 port)
{
    const QUrl url(tracker, QUrl::StrictMode);
    if (!url.isValid())
        co_return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The scheme is compared lower-cased, so "UDP" and "HTTPS" spellings are accepted as well.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        co_return co_await http(url, std::move(infoHash), std::move(peerId), port);
    if (scheme == QLatin1String("udp"))
        co_return co_await udp(url, std::move(infoHash), std::move(peerId), port);
    co_return std::nullopt;
}

} // namespace varmel::Tracker
