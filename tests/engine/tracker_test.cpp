#include "engine/trackers.h"

#include "support/test_http_server.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <functional>
#include <memory>

using namespace varmel;
using namespace std::chrono_literals;

namespace {

const QByteArray kHash = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
const QByteArray kPeerId = QByteArray("-VM0001-abcdefghijkl");

QByteArray u32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

quint32 readU32(const QByteArray &b, int offset)
{
    return qFromBigEndian<quint32>(b.constData() + offset);
}

QByteArray compact(std::initializer_list<std::array<uchar, 6>> records)
{
    QByteArray out;
    for (const auto &r : records)
        out.append(reinterpret_cast<const char *>(r.data()), 6);
    return out;
}

// A UDP tracker on 127.0.0.1 whose answers the test scripts: given each
// request datagram (in order), return the reply datagrams to send.
class FakeUdpTracker
{
public:
    using Script = std::function<QList<QByteArray>(int index, const QByteArray &request)>;

    explicit FakeUdpTracker(Script script) : m_script(std::move(script))
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QByteArray data(m_socket.pendingDatagramSize(), Qt::Uninitialized);
                QHostAddress from;
                quint16 fromPort = 0;
                data.truncate(m_socket.readDatagram(data.data(), data.size(), &from, &fromPort));
                requests.append(data);
                for (const QByteArray &reply : m_script(int(requests.size()) - 1, data))
                    m_socket.writeDatagram(reply, from, fromPort);
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("udp://127.0.0.1:%1/announce").arg(m_socket.localPort())); }

    QList<QByteArray> requests;

private:
    QUdpSocket m_socket;
    Script m_script;
};

QByteArray connectReply(const QByteArray &request, quint64 connectionId = 0x1122334455667788ULL)
{
    char id[8];
    qToBigEndian(connectionId, id);
    return u32(0) + request.mid(12, 4) + QByteArray(id, 8);
}

QByteArray announceReply(const QByteArray &request, quint32 leechers, quint32 seeders, const QByteArray &peers)
{
    return u32(1) + request.mid(12, 4) + u32(1800) + u32(leechers) + u32(seeders) + peers;
}

std::optional<TrackerResult> udpAnnounce(FakeUdpTracker &tracker, std::chrono::milliseconds timeout = 6000ms)
{
    return QCoro::waitFor(Tracker::udp(tracker.url(), kHash, kPeerId, 6881, timeout));
}

// Runs an announce on a thread of its own (with its own event loop) while
// this thread keeps serving the local tracker.
std::optional<TrackerResult> onWorkerThread(const std::function<std::optional<TrackerResult>()> &announce)
{
    std::optional<TrackerResult> result;
    std::unique_ptr<QThread> worker(QThread::create([&] { result = announce(); }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait();
    return result;
}

} // namespace

TEST(Tracker, ParseCompact)
{
    const QByteArray one = compact({{192, 168, 1, 2, 0x1A, 0xE1}});
    EXPECT_EQ(Tracker::parseCompact(one), (QList<PeerAddr>{{"192.168.1.2", 6881}}));
    EXPECT_TRUE(Tracker::parseCompact(one.left(5)).isEmpty());
    const QByteArray two = compact({{10, 0, 0, 7, 0, 0}, {10, 0, 0, 7, 0, 0}}) + "x";
    EXPECT_EQ(Tracker::parseCompact(two), (QList<PeerAddr>{{"10.0.0.7", 0}, {"10.0.0.7", 0}}));
    // A hostile list is cut at the peer cap.
    EXPECT_EQ(Tracker::parseCompact(QByteArray(6 * (Tracker::kMaxPeersPerReply + 10), '\1')).size(),
              Tracker::kMaxPeersPerReply);
}

TEST(Tracker, HttpAnnounceText)
{
    const QString withQuery = Tracker::httpAnnounceText("http://t.example/announce?passkey=ab", kHash, kPeerId, 6881);
    EXPECT_TRUE(withQuery.startsWith("http://t.example/announce?passkey=ab&info_hash=%01%23%45%67%89%AB%CD%EF"));
    const QString plain = Tracker::httpAnnounceText("http://t.example/announce", kHash, kPeerId, 6881);
    EXPECT_TRUE(plain.startsWith("http://t.example/announce?info_hash="));
    const QString hashValue = plain.section("info_hash=", 1).section('&', 0, 0);
    EXPECT_EQ(hashValue.size(), 60);
    EXPECT_TRUE(plain.contains("&peer_id=%2D%56%4D%30%30%30%31%2D%61%62"));
    EXPECT_TRUE(plain.endsWith("&port=6881&uploaded=0&downloaded=0&left=1&compact=1&numwant=80&event=started"));
}

struct HttpReplyCase
{
    const char *what;
    QByteArray body;
    bool ok;
    qsizetype peers;
    std::optional<qint64> seeders;
    std::optional<qint64> leechers;
};

void PrintTo(const HttpReplyCase &c, std::ostream *os) { *os << c.what; }

class HttpReplies : public ::testing::TestWithParam<HttpReplyCase> {};

TEST_P(HttpReplies, Read)
{
    const HttpReplyCase &c = GetParam();
    const std::optional<TrackerResult> r = Tracker::parseHttpReply(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    if (!r)
        return;
    EXPECT_EQ(r->peers.size(), c.peers) << c.what;
    EXPECT_EQ(r->seeders, c.seeders) << c.what;
    EXPECT_EQ(r->leechers, c.leechers) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpReplies,
    ::testing::Values(
        HttpReplyCase{"compact", "d8:completei3e10:incompletei4e8:intervali1800e5:peers12:"
                                     + compact({{1, 2, 3, 4, 0, 80}, {5, 6, 7, 8, 0, 81}}) + "e",
                      true, 2, 3, 4},
        HttpReplyCase{"list of dictionaries", "d8:completei1e10:incompletei2e5:peersld2:ip7:1.2.3.44:porti80eeee",
                      true, 0, 1, 2},
        HttpReplyCase{"failure reason only", "d14:failure reason6:deniede", true, 0, std::nullopt, std::nullopt},
        HttpReplyCase{"counts of the wrong kind", "d8:complete1:310:incompletele5:peers0:e", true, 0,
                      std::nullopt, std::nullopt},
        HttpReplyCase{"not bencoded", "<html>busy</html>", false, 0, {}, {}},
        HttpReplyCase{"not a dictionary", "li1ee", false, 0, {}, {}},
        HttpReplyCase{"truncated", "d5:peers12:abc", false, 0, {}, {}},
        HttpReplyCase{"empty", "", false, 0, {}, {}},
        HttpReplyCase{"over the size cap", "d5:peers" + QByteArray::number(Tracker::kMaxHttpReplyBytes) + ":"
                                               + QByteArray(Tracker::kMaxHttpReplyBytes, 'x') + "e",
                      false, 0, {}, {}}));

TEST(Tracker, HttpAnnounceToLocalServer)
{
    test::TestHttpServer server;
    server.setRoute("/announce", test::TestHttpServer::bytesReply(
                                     "d8:completei5e10:incompletei1e5:peers6:" + compact({{127, 0, 0, 1, 0x1F, 0x90}}) + "e",
                                     "text/plain"));
    server.setRoute("/busy", test::TestHttpServer::statusReply(503, "d8:completei5ee"));

    const auto result = QCoro::waitFor(Tracker::http(server.url("/announce?key=1"), kHash, kPeerId, 6881));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->peers, (QList<PeerAddr>{{"127.0.0.1", 8080}}));
    EXPECT_EQ(result->seeders, 5);
    EXPECT_EQ(result->leechers, 1);
    const auto requests = server.requestsFor("/announce");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].query.startsWith("key=1&info_hash=")) << requests[0].query.toStdString();
    // Qt writes unreserved bytes plainly on the wire ("E" for %45), which
    // means the same to every tracker: the decoded values are exact.
    const QString query = requests[0].query;
    EXPECT_EQ(QByteArray::fromPercentEncoding(query.section("info_hash=", 1).section('&', 0, 0).toLatin1()), kHash);
    EXPECT_EQ(QByteArray::fromPercentEncoding(query.section("peer_id=", 1).section('&', 0, 0).toLatin1()), kPeerId);
    EXPECT_EQ(requests[0].header("User-Agent"), "VarmelApp/1.0 (Linux)");

    // A status outside 2xx, an unknown path and a dead port yield nothing.
    EXPECT_FALSE(QCoro::waitFor(Tracker::http(server.url("/busy"), kHash, kPeerId, 6881)));
    EXPECT_FALSE(QCoro::waitFor(Tracker::http(server.url("/missing"), kHash, kPeerId, 6881)));
    EXPECT_FALSE(QCoro::waitFor(Tracker::announce("ftp://127.0.0.1/x", kHash, kPeerId, 6881)));
    EXPECT_FALSE(QCoro::waitFor(Tracker::announce("not a url at all", kHash, kPeerId, 6881)));
}

TEST(Tracker, UdpAnnounceExchange)
{
    FakeUdpTracker tracker([](int index, const QByteArray &request) -> QList<QByteArray> {
        if (index == 0)
            return {connectReply(request)};
        return {announceReply(request, 7, 3, compact({{127, 0, 0, 1, 0x1A, 0xE1}, {10, 1, 2, 3, 0, 1}}))};
    });
    const auto result = udpAnnounce(tracker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->peers, (QList<PeerAddr>{{"127.0.0.1", 6881}, {"10.1.2.3", 1}}));
    EXPECT_EQ(result->seeders, 3);
    EXPECT_EQ(result->leechers, 7);

    ASSERT_EQ(tracker.requests.size(), 2);
    const QByteArray &connect = tracker.requests[0];
    ASSERT_EQ(connect.size(), 16);
    EXPECT_EQ(connect.left(8), QByteArray::fromHex("0000041727101980"));
    EXPECT_EQ(readU32(connect, 8), 0u);
    const QByteArray &announce = tracker.requests[1];
    ASSERT_EQ(announce.size(), 98);
    EXPECT_EQ(announce.left(8), QByteArray::fromHex("1122334455667788"));
    EXPECT_EQ(readU32(announce, 8), 1u);
    EXPECT_NE(announce.mid(12, 4), connect.mid(12, 4));
    EXPECT_EQ(announce.mid(16, 20), kHash);
    EXPECT_EQ(announce.mid(36, 20), kPeerId);
    EXPECT_EQ(announce.mid(56, 24), QByteArray::fromHex("000000000000000000000000000000010000000000000000"));
    EXPECT_EQ(readU32(announce, 80), 2u);
    EXPECT_EQ(readU32(announce, 84), 0u);
    EXPECT_EQ(readU32(announce, 92), 0xFFFFFFFFu);
    EXPECT_EQ(qFromBigEndian<quint16>(announce.constData() + 96), 6881);
}

struct UdpFailureCase
{
    const char *what;
    std::function<QList<QByteArray>(int, const QByteArray &)> script;
    int expectedRequests;
};

void PrintTo(const UdpFailureCase &c, std::ostream *os) { *os << c.what; }

class UdpReplies : public ::testing::TestWithParam<UdpFailureCase> {};

// Each bad reply yields nothing and nothing is sent again.
TEST_P(UdpReplies, YieldNothing)
{
    FakeUdpTracker tracker(GetParam().script);
    // A bad reply ends the exchange at once; only silence waits for the limit.
    EXPECT_FALSE(udpAnnounce(tracker, 1500ms)) << GetParam().what;
    EXPECT_EQ(tracker.requests.size(), GetParam().expectedRequests) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdpReplies,
    ::testing::Values(
        UdpFailureCase{"foreign transaction id",
                       [](int, const QByteArray &r) -> QList<QByteArray> {
                           return {u32(0) + u32(readU32(r, 12) + 1) + QByteArray(8, 'c')};
                       },
                       1},
        UdpFailureCase{"short connect reply",
                       [](int, const QByteArray &r) -> QList<QByteArray> { return {connectReply(r).left(15)}; }, 1},
        UdpFailureCase{"connect reply with another action",
                       [](int, const QByteArray &r) -> QList<QByteArray> { return {u32(1) + connectReply(r).mid(4)}; },
                       1},
        UdpFailureCase{"silence", [](int, const QByteArray &) -> QList<QByteArray> { return {}; }, 1},
        UdpFailureCase{"error reply to the announce",
                       [](int i, const QByteArray &r) -> QList<QByteArray> {
                           if (i == 0)
                               return {connectReply(r)};
                           return {u32(3) + r.mid(12, 4) + "denied"};
                       },
                       2},
        UdpFailureCase{"short announce reply",
                       [](int i, const QByteArray &r) -> QList<QByteArray> {
                           if (i == 0)
                               return {connectReply(r)};
                           return {announceReply(r, 1, 1, {}).left(19)};
                       },
                       2},
        UdpFailureCase{"announce reply with the connect transaction",
                       [](int i, const QByteArray &r) -> QList<QByteArray> {
                           static QByteArray firstTxn;
                           if (i == 0) {
                               firstTxn = r.mid(12, 4);
                               return {connectReply(r)};
                           }
                           return {u32(1) + firstTxn + QByteArray(12, '\0')};
                       },
                       2},
        UdpFailureCase{"silent after connect",
                       [](int i, const QByteArray &r) -> QList<QByteArray> {
                           if (i == 0)
                               return {connectReply(r)};
                           return {};
                       },
                       2}));

TEST(Tracker, UdpAnnounceReplyOfExactly20BytesHasCountsAndNoPeers)
{
    FakeUdpTracker tracker([](int index, const QByteArray &request) -> QList<QByteArray> {
        if (index == 0)
            return {connectReply(request)};
        return {announceReply(request, 0, 9, {})};
    });
    const auto result = udpAnnounce(tracker);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->peers.isEmpty());
    EXPECT_EQ(result->seeders, 9);
    EXPECT_EQ(result->leechers, 0);
}

TEST(Tracker, UdpUrlWithoutHostOrUnreachable)
{
    EXPECT_FALSE(QCoro::waitFor(Tracker::udp(QUrl("udp:///announce"), kHash, kPeerId, 6881, 300ms)));
    EXPECT_FALSE(QCoro::waitFor(Tracker::udp(QUrl("udp://127.0.0.1:1/announce"), kHash, kPeerId, 6881, 300ms)));
    // A name (looked up in the hosts file) whose port has no tracker.
    EXPECT_FALSE(QCoro::waitFor(Tracker::udp(QUrl("udp://localhost:1/announce"), kHash, kPeerId, 6881, 300ms)));
}

TEST(Tracker, UdpEndpoint)
{
    using Endpoint = std::optional<std::pair<QString, quint16>>;
    EXPECT_EQ(Tracker::udpEndpoint(QUrl("udp://tracker.example/announce")), Endpoint({"tracker.example", 80}));
    EXPECT_EQ(Tracker::udpEndpoint(QUrl("udp://tracker.example:6969/announce")), Endpoint({"tracker.example", 6969}));
    EXPECT_EQ(Tracker::udpEndpoint(QUrl("udp:///announce")), std::nullopt);
    EXPECT_EQ(Tracker::udpEndpoint(QUrl("udp://tracker.example:70000/announce")), std::nullopt);
}

// Sessions announce from their own threads, each with its own event loop.
TEST(Tracker, UdpAnnounceFromAWorkerThread)
{
    FakeUdpTracker tracker([](int index, const QByteArray &request) -> QList<QByteArray> {
        if (index == 0)
            return {connectReply(request)};
        return {announceReply(request, 1, 2, compact({{127, 0, 0, 1, 0, 9}}))};
    });
    const QUrl url = tracker.url();
    const auto result = onWorkerThread([&] { return QCoro::waitFor(Tracker::udp(url, kHash, kPeerId, 6881)); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->seeders, 2);
    EXPECT_EQ(result->peers, (QList<PeerAddr>{{"127.0.0.1", 9}}));
}

TEST(Tracker, HttpAnnounceFromAWorkerThread)
{
    test::TestHttpServer server;
    server.setRoute("/announce", test::TestHttpServer::bytesReply("d8:completei4e5:peers6:" + compact({{127, 0, 0, 1, 0, 7}}) + "e"));
    const QUrl url = server.url("/announce");
    const auto result = onWorkerThread([&] { return QCoro::waitFor(Tracker::http(url, kHash, kPeerId, 6881)); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->seeders, 4);
    EXPECT_EQ(result->peers, (QList<PeerAddr>{{"127.0.0.1", 7}}));
}

TEST(Tracker, UdpReplyReaders)
{
    EXPECT_EQ(Tracker::parseUdpConnectReply(u32(0) + u32(5) + QByteArray::fromHex("0102030405060708"), 5),
              0x0102030405060708ULL);
    EXPECT_FALSE(Tracker::parseUdpConnectReply(u32(0) + u32(5) + QByteArray(8, 0), 6));
    const QByteArray reply = u32(1) + u32(9) + u32(60) + u32(0xFFFFFFFFu) + u32(2) + compact({{1, 1, 1, 1, 0, 2}}) + "z";
    const auto r = Tracker::parseUdpAnnounceReply(reply, 9);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->leechers, 0xFFFFFFFFLL); // unsigned 32-bit
    EXPECT_EQ(r->peers, (QList<PeerAddr>{{"1.1.1.1", 2}}));
}
