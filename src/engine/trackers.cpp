#include "engine/trackers.h"

#include "engine/bencode.h"
#include "storage/net.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <coroutine>
#include <exception>
#include <memory>

namespace varmel::Tracker {

namespace {

constexpr qsizetype kCompactRecord = 6;
constexpr quint32 kActionConnect = 0;
constexpr quint32 kActionAnnounce = 1;
constexpr quint32 kEventStarted = 2;
constexpr qsizetype kAnnounceRequestSize = 98;
constexpr qsizetype kMaxDatagram = 65536;

void putU16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void putU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}

quint32 u32At(QByteArrayView bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.data() + offset);
}

// Every byte as %XX, letters and digits included.
QString escapeAll(QByteArrayView bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += QLatin1Char('%');
        out += QLatin1Char(kHex[c >> 4]);
        out += QLatin1Char(kHex[c & 0x0F]);
    }
    return out;
}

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
    DatagramExchange(QUdpSocket &socket, QByteArray datagram, std::chrono::milliseconds timeout)
        : m_state(std::make_unique<State>())
    {
        m_state->socket = &socket;
        m_state->datagram = std::move(datagram);
        m_state->timeout = timeout;
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->start(handle); }
    std::optional<QByteArray> await_resume() { return std::move(m_state->result); }

private:
    struct State
    {
        QPointer<QUdpSocket> socket;
        QByteArray datagram;
        std::chrono::milliseconds timeout{};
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
            if (socket->write(datagram) != datagram.size())
                finish(std::nullopt);
        }

        void receive()
        {
            if (!socket->hasPendingDatagrams())
                return;
            const qint64 size = socket->pendingDatagramSize();
            QByteArray data(qBound<qint64>(0, size, kMaxDatagram), Qt::Uninitialized);
            const qint64 read = socket->readDatagram(data.data(), data.size());
            if (read < 0) {
                finish(std::nullopt);
                return;
            }
            data.truncate(read);
            finish(std::move(data));
        }

        void finish(std::optional<QByteArray> value)
        {
            if (done)
                return;
            done = true;
            result = std::move(value);
            timer.stop();
            if (socket)
                QObject::disconnect(socket, nullptr, &context, nullptr);
            QTimer::singleShot(0, &context, [h = handle] { h.resume(); });
        }
    };

    std::unique_ptr<State> m_state;
};

} // namespace

QList<PeerAddr> parseCompact(QByteArrayView bytes)
{
    QList<PeerAddr> peers;
    const qsizetype count = qMin(bytes.size() / kCompactRecord, kMaxPeersPerReply);
    peers.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto *r = reinterpret_cast<const uchar *>(bytes.data() + i * kCompactRecord);
        peers.append(PeerAddr{QStringLiteral("%1.%2.%3.%4").arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]),
                              quint16((quint16(r[4]) << 8) | r[5])});
    }
    return peers;
}

QString httpAnnounceText(const QString &announceUrl, QByteArrayView infoHash, QByteArrayView peerId, quint16 port)
{
    const QChar separator = announceUrl.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return announceUrl + separator + QLatin1String("info_hash=") + escapeAll(infoHash)
           + QLatin1String("&peer_id=") + escapeAll(peerId) + QLatin1String("&port=") + QString::number(port)
           + QLatin1String("&uploaded=0&downloaded=0&left=1&compact=1&numwant=80&event=started");
}

std::optional<TrackerResult> parseHttpReply(QByteArrayView body)
{
    if (body.size() > kMaxHttpReplyBytes)
        return std::nullopt;
    BencodeParser parser(body.toByteArray());
    const std::optional<Bencode> root = parser.tryParse(0);
    if (!root || !root->isDict())
        return std::nullopt;
    TrackerResult result;
    if (const Bencode *peers = root->value(QStringLiteral("peers")); peers && peers->isBytes())
        result.peers = parseCompact(*peers->bytes());
    if (const Bencode *complete = root->value(QStringLiteral("complete")))
        result.seeders = complete->toInt();
    if (const Bencode *incomplete = root->value(QStringLiteral("incomplete")))
        result.leechers = incomplete->toInt();
    return result;
}

std::optional<std::pair<QString, quint16>> udpEndpoint(const QUrl &url)
{
    const QString host = url.host();
    const int port = url.port(kDefaultUdpPort);
    if (!url.isValid() || host.isEmpty() || port < 0 || port > 65535)
        return std::nullopt;
    return std::make_pair(host, quint16(port));
}

QByteArray udpConnectRequest(quint32 transactionId)
{
    QByteArray out;
    out.reserve(16);
    putU64(out, kUdpProtocolId);
    putU32(out, kActionConnect);
    putU32(out, transactionId);
    return out;
}

std::optional<quint64> parseUdpConnectReply(QByteArrayView reply, quint32 transactionId)
{
    if (reply.size() < kUdpConnectReplySize || u32At(reply, 0) != kActionConnect
        || u32At(reply, 4) != transactionId)
        return std::nullopt;
    return qFromBigEndian<quint64>(reply.data() + 8);
}

QByteArray udpAnnounceRequest(quint64 connectionId, quint32 transactionId, QByteArrayView infoHash,
                              QByteArrayView peerId, quint32 key, quint16 port)
{
    QByteArray out;
    out.reserve(kAnnounceRequestSize);
    putU64(out, connectionId);
    putU32(out, kActionAnnounce);
    putU32(out, transactionId);
    // Exactly 20 bytes each, whatever the caller passed.
    out += infoHash.first(qMin<qsizetype>(infoHash.size(), 20));
    out += QByteArray(20 - qMin<qsizetype>(infoHash.size(), 20), '\0');
    out += peerId.first(qMin<qsizetype>(peerId.size(), 20));
    out += QByteArray(20 - qMin<qsizetype>(peerId.size(), 20), '\0');
    putU64(out, 0); // downloaded
    putU64(out, 1); // left
    putU64(out, 0); // uploaded
    putU32(out, kEventStarted);
    putU32(out, 0); // IP address: the sender's
    putU32(out, key);
    putU32(out, 0xFFFFFFFFu); // num_want: the tracker's default
    putU16(out, port);
    return out;
}

std::optional<TrackerResult> parseUdpAnnounceReply(QByteArrayView reply, quint32 transactionId)
{
    if (reply.size() < kUdpAnnounceReplyHeader || u32At(reply, 0) != kActionAnnounce
        || u32At(reply, 4) != transactionId)
        return std::nullopt;
    TrackerResult result;
    result.leechers = qint64(u32At(reply, 12));
    result.seeders = qint64(u32At(reply, 16));
    result.peers = parseCompact(reply.sliced(kUdpAnnounceReplyHeader));
    return result;
}

QCoro::Task<std::optional<QByteArray>> exchange(QUdpSocket &socket, QByteArray datagram,
                                                std::chrono::milliseconds timeout)
{
    co_return co_await DatagramExchange(socket, std::move(datagram), timeout);
}

QCoro::Task<std::optional<TrackerResult>> http(QUrl url, QByteArray infoHash, QByteArray peerId, quint16 port)
{
    if (!url.isValid())
        co_return std::nullopt;
    const QUrl request(httpAnnounceText(url.toString(QUrl::FullyEncoded), infoHash, peerId, port),
                       QUrl::StrictMode);
    if (!request.isValid())
        co_return std::nullopt;
    QByteArray body;
    try {
        body = co_await fetchData(request, kHttpTimeout);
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
    socket->connectToHost(endpoint->first, endpoint->second);

    const quint32 connectTxn = randomU32();
    const std::optional<QByteArray> connectReply =
        co_await exchange(*socket, udpConnectRequest(connectTxn), exchangeTimeout);
    if (!connectReply)
        co_return std::nullopt;
    const std::optional<quint64> connectionId = parseUdpConnectReply(*connectReply, connectTxn);
    if (!connectionId)
        co_return std::nullopt;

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
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        co_return co_await http(url, std::move(infoHash), std::move(peerId), port);
    if (scheme == QLatin1String("udp"))
        co_return co_await udp(url, std::move(infoHash), std::move(peerId), port);
    co_return std::nullopt;
}

} // namespace varmel::Tracker
