// The loopback stream server against an in-memory stand-in for a session,
// read by raw sockets so every byte of the answer can be checked.

#include "engine/local_stream_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <mutex>
#include <vector>

using namespace varmel;

namespace {

// Only a guard against a hang; nothing waits for it to run out.
constexpr int kGenerousMs = 20000;

// Files laid back to back in a payload whose bytes follow a fixed pattern.
// Pieces can be held back, and every call is recorded.
class FakeSource final : public StreamSource
{
public:
    struct File
    {
        QString path;
        qint64 length;
    };

    FakeSource(QString key, QList<File> files) : m_key(std::move(key)), m_files(std::move(files)) {}

    static char byteAt(qint64 abs) { return static_cast<char>((abs * 7 + (abs >> 11)) & 0xff); }
    static QByteArray bytes(qint64 abs, qint64 length)
    {
        QByteArray out(length, Qt::Uninitialized);
        for (qint64 i = 0; i < length; ++i)
            out[i] = byteAt(abs + i);
        return out;
    }
    qint64 offsetOf(qint64 index) const
    {
        qint64 offset = 0;
        for (qint64 i = 0; i < index; ++i)
            offset += m_files[i].length;
        return offset;
    }

    QString hex() const override { return m_key; }
    std::optional<FileSpan> fileRange(qint64 index) override
    {
        std::lock_guard guard(m_mutex);
        if (!m_hasMetadata || index < 0 || index >= m_files.size())
            return std::nullopt;
        return FileSpan{offsetOf(index), m_files[index].length};
    }
    std::optional<QString> filePath(qint64 index) override
    {
        if (index < 0 || index >= m_files.size())
            return std::nullopt;
        return m_files[index].path;
    }
    bool isStopped() override
    {
        std::lock_guard guard(m_mutex);
        return m_stopped;
    }
    bool hasRange(qint64 abs, qint64 length) override
    {
        std::lock_guard guard(m_mutex);
        ++m_polls;
        return present(abs, length);
    }
    std::optional<QByteArray> read(qint64 abs, qint64 length) override
    {
        std::lock_guard guard(m_mutex);
        // The server reads only verified chunks, one chunk at a time.
        if (!present(abs, length) || length > LocalStreamServer::kChunkBytes)
            ++m_badReads;
        m_bytesRead += length;
        return bytes(abs, length);
    }
    // As a session answers: the present stretch from abs, in one call.
    StreamRead readAvailable(qint64 abs, qint64 length) override
    {
        std::lock_guard guard(m_mutex);
        ++m_polls;
        StreamRead answer;
        answer.stopped = m_stopped;
        if (m_stopped)
            return answer;
        const qint64 available = abs >= m_missingTo ? length : std::clamp<qint64>(m_missingFrom - abs, 0, length);
        if (length > LocalStreamServer::kChunkBytes)
            ++m_badReads;
        m_bytesRead += available;
        answer.bytes = bytes(abs, available);
        return answer;
    }
    qint64 pieceLength() override { return kPieceLength; }
    static constexpr qint64 kPieceLength = 65536;
    void setPlayhead(qint64 position) override
    {
        std::lock_guard guard(m_mutex);
        m_playheads.push_back(position);
        m_pollsAtMove.push_back(m_polls);
    }

    void holdBack(qint64 from, qint64 to)
    {
        std::lock_guard guard(m_mutex);
        m_missingFrom = from;
        m_missingTo = to;
    }
    void releaseAll() { holdBack(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()); }
    void stop()
    {
        std::lock_guard guard(m_mutex);
        m_stopped = true;
    }
    void dropMetadata()
    {
        std::lock_guard guard(m_mutex);
        m_hasMetadata = false;
    }
    std::vector<qint64> playheads() const
    {
        std::lock_guard guard(m_mutex);
        return m_playheads;
    }
    // How many times the server had asked for pieces at each playhead move.
    std::vector<qint64> pollsAtMoves() const
    {
        std::lock_guard guard(m_mutex);
        return m_pollsAtMove;
    }
    qint64 polls() const
    {
        std::lock_guard guard(m_mutex);
        return m_polls;
    }
    qint64 badReads() const
    {
        std::lock_guard guard(m_mutex);
        return m_badReads;
    }
    qint64 bytesRead() const
    {
        std::lock_guard guard(m_mutex);
        return m_bytesRead;
    }

private:
    bool present(qint64 abs, qint64 length) const { return abs + length <= m_missingFrom || abs >= m_missingTo; }

    const QString m_key;
    const QList<File> m_files;
    mutable std::mutex m_mutex;
    qint64 m_missingFrom = std::numeric_limits<qint64>::max();
    qint64 m_missingTo = std::numeric_limits<qint64>::max();
    bool m_stopped = false;
    bool m_hasMetadata = true;
    std::vector<qint64> m_playheads;
    std::vector<qint64> m_pollsAtMove;
    qint64 m_polls = 0;
    qint64 m_badReads = 0;
    qint64 m_bytesRead = 0;
};

using test::waitUntil;

struct Reply
{
    QByteArray raw;
    QByteArray head; // through the blank line
    QByteArray body;
    bool closed = false;

    QByteArray statusLine() const { return head.left(head.indexOf("\r\n")); }
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return std::nullopt;
    }
};

// A client driven by hand: connect, send, then read when told.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(kGenerousMs);
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(kGenerousMs);
    }
    // Reads until `enough` holds for what arrived or the server closes.
    Reply readUntil(const std::function<bool(const QByteArray &)> &enough, int timeoutMs = kGenerousMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!enough(m_raw) && timer.elapsed() < timeoutMs) {
            if (m_socket.waitForReadyRead(50))
                m_raw += m_socket.readAll();
            else if (m_socket.state() == QAbstractSocket::UnconnectedState)
                break;
        }
        m_raw += m_socket.readAll();
        Reply reply;
        reply.raw = m_raw;
        reply.closed = m_socket.state() == QAbstractSocket::UnconnectedState;
        const qsizetype end = m_raw.indexOf("\r\n\r\n");
        if (end >= 0) {
            reply.head = m_raw.left(end + 4);
            reply.body = m_raw.mid(end + 4);
        }
        return reply;
    }
    Reply readToClose(int timeoutMs = kGenerousMs)
    {
        return readUntil([](const QByteArray &) { return false; }, timeoutMs);
    }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_raw;
};

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
constexpr qint64 kMovieLength = 300000;
constexpr qint64 kSubsLength = 1000;

class StreamServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = std::make_shared<FakeSource>(kKey, QList<FakeSource::File>{
                                                        {QStringLiteral("Film/movie.mp4"), kMovieLength},
                                                        {QStringLiteral("Film/movie.en.srt"), kSubsLength},
                                                        {QStringLiteral("Film/empty.mkv"), 0},
                                                    });
        const auto url = QCoro::waitFor(server.urlForSource(source, 0, QStringLiteral("movie.mp4")));
        ASSERT_TRUE(url.has_value());
        port = server.port();
    }
    void TearDown() override
    {
        EXPECT_TRUE(waitUntil([&] { return server.activeRequests() == 0; }));
        EXPECT_EQ(source->badReads(), 0) << "a chunk was read before all its pieces were there, or too large";
    }

    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }
    QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &extra = {}) const
    {
        return method + ' ' + path + " HTTP/1.1\r\n" + host() + extra + "\r\n";
    }
    // A path of this run's addresses: the token, then what it names.
    QByteArray path(const QByteArray &rest) const { return '/' + server.token().toLatin1() + rest; }
    QByteArray moviePath() const { return path('/' + kKey.toLatin1() + "/0/movie.mp4"); }
    Reply exchange(const QByteArray &bytes)
    {
        Client client(port);
        client.send(bytes);
        return client.readToClose();
    }

    LocalStreamServer server;
    std::shared_ptr<FakeSource> source;
    quint16 port = 0;
};

TEST_F(StreamServerTest, UrlNamesTheFileOnLoopback)
{
    const auto url = QCoro::waitFor(server.urlForSource(source, 1, QStringLiteral("Film/The Film.en.srt")));
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:%1/%2/%3/1/The%20Film.en.srt").arg(port).arg(server.token(), kKey));
    EXPECT_TRUE(server.isRegistered(kKey));
    // The token is random per server (per run of the program): 128 bits in hex.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(server.token()).hasMatch());
    EXPECT_NE(server.token(), LocalStreamServer().token());

    // A hostile ".." name still leads to the file.
    const auto dotted = QCoro::waitFor(server.urlForSource(source, 1, QStringLiteral("..")));
    ASSERT_TRUE(dotted.has_value());
    const Reply reply = exchange(request("GET", dotted->path(QUrl::FullyEncoded).toLatin1()));
    EXPECT_EQ(reply.statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, FakeSource::bytes(kMovieLength, kSubsLength));
}

struct RangeRow
{
    const char *range; // nullptr: no Range header
    int file;
    const char *status;
    std::optional<const char *> contentRange;
    qint64 bodyStart;
    qint64 bodyLength;
};

TEST_F(StreamServerTest, AnswersRangesWithTheRightBytes)
{
    const RangeRow rows[] = {
        {nullptr, 0, "HTTP/1.1 200 OK", std::nullopt, 0, kMovieLength},
        {"bytes=0-99999", 0, "HTTP/1.1 206 Partial Content", "bytes 0-99999/300000", 0, 100000},
        {"bytes=-1000", 0, "HTTP/1.1 206 Partial Content", "bytes 299000-299999/300000", 299000, 1000},
        {"bytes=-5000000", 1, "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", 0, 1000},
        {"bytes=500-", 1, "HTTP/1.1 206 Partial Content", "bytes 500-999/1000", 500, 500},
        {"bytes=500-99999999", 1, "HTTP/1.1 206 Partial Content", "bytes 500-999/1000", 500, 500},
        {"bytes=0-1,5-9", 1, "HTTP/1.1 206 Partial Content", "bytes 0-1/1000", 0, 2},
        // A range in a unit the server does not know is ignored: the whole file.
        {"items=0-5", 1, "HTTP/1.1 200 OK", std::nullopt, 0, 1000},
        {"bytes=0-1, 5-9", 1, "HTTP/1.1 206 Partial Content", "bytes 0-1/1000", 0, 2},
        // Crosses a 256 KiB chunk boundary.
        {"bytes=262000-262999", 0, "HTTP/1.1 206 Partial Content", "bytes 262000-262999/300000", 262000, 1000},
    };
    for (const RangeRow &row : rows) {
        SCOPED_TRACE(row.range ? row.range : "no range");
        const QByteArray extra = row.range ? "Range: " + QByteArray(row.range) + "\r\n" : QByteArray();
        const QByteArray file = path('/' + kKey.toLatin1() + '/' + QByteArray::number(row.file) + "/x");
        const Reply reply = exchange(request("GET", file, extra));
        EXPECT_EQ(reply.statusLine(), row.status);
        EXPECT_EQ(reply.header("content-range"),
                  row.contentRange ? std::optional<QByteArray>(*row.contentRange) : std::nullopt);
        EXPECT_EQ(reply.header("content-length"), QByteArray::number(row.bodyLength));
        EXPECT_EQ(reply.header("content-type"), row.file == 0 ? "video/mp4" : "application/octet-stream");
        EXPECT_EQ(reply.header("accept-ranges"), "bytes");
        EXPECT_EQ(reply.header("connection"), "close");
        const qint64 fileOffset = source->offsetOf(row.file);
        EXPECT_EQ(reply.body, FakeSource::bytes(fileOffset + row.bodyStart, row.bodyLength));
        EXPECT_TRUE(reply.closed);
    }
}

TEST_F(StreamServerTest, SendsWhatIsPresentAndMovesThePlayheadWhenItsPieceChanges)
{
    // From 1000 on, with the bytes from holdFrom missing: what is there goes
    // at once, and the playhead follows to holdFrom only when that is in
    // another 64 KiB piece.
    const std::pair<qint64, std::vector<qint64>> cases[] = {
        {30000, {1000}},
        {70000, {1000, 70000}},
    };
    for (const auto &[holdFrom, playheads] : cases) {
        auto fresh = std::make_shared<FakeSource>(kKey, QList<FakeSource::File>{{QStringLiteral("Film/movie.mp4"), kMovieLength}});
        source = fresh;
        server.registerSource(fresh);
        fresh->holdBack(holdFrom, kMovieLength);
        Client client(port);
        client.send(request("GET", moviePath(), "Range: bytes=1000-\r\n"));
        const Reply part = client.readUntil([&](const QByteArray &raw) {
            const qsizetype end = raw.indexOf("\r\n\r\n");
            return end >= 0 && raw.size() - end - 4 >= holdFrom - 1000;
        });
        EXPECT_EQ(part.body, FakeSource::bytes(1000, holdFrom - 1000)) << holdFrom;
        EXPECT_EQ(fresh->playheads(), playheads) << holdFrom;
        fresh->releaseAll();
        const Reply rest = client.readToClose();
        EXPECT_EQ(rest.body, FakeSource::bytes(1000, kMovieLength - 1000)) << holdFrom;
    }
}

TEST_F(StreamServerTest, UnsatisfiableRangesAnswer416)
{
    // Malformed ranges too: a bound that is no number is refused, not guessed.
    for (const char *range : {"bytes=1000-", "bytes=9-5", "bytes=-0", "bytes=-", "bytes=abc-5", "bytes=",
                              "bytes=0-abc", "bytes=0-5x", "bytes=5"}) {
        const Reply reply = exchange(request("GET", path('/' + kKey.toLatin1() + "/1/x"), "Range: " + QByteArray(range) + "\r\n"));
        EXPECT_EQ(reply.raw, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n\r\n")
            << range;
    }
}

TEST_F(StreamServerTest, HeadGetsTheSameHeadAndNoBody)
{
    const QByteArray range = "Range: bytes=10-19\r\n";
    const Reply get = exchange(request("GET", moviePath(), range));
    const Reply head = exchange(request("HEAD", moviePath(), range));
    EXPECT_EQ(head.head, get.head);
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(get.body.size(), 10);
    EXPECT_TRUE(head.closed);
    EXPECT_EQ(source->playheads(), std::vector<qint64>{10}) << "only the GET steers the download";
}

TEST_F(StreamServerTest, ForeignRequestsGetExactStatusAnswers)
{
    const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    const QByteArray notAllowed = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    const QByteArray key = kKey.toLatin1();
    const std::pair<QByteArray, QByteArray> cases[] = {
        {request("POST", moviePath()), notAllowed},
        {request("get", moviePath()), notAllowed},
        {"GET\r\n" + host() + "\r\n", notAllowed},
        {request("GET", path("/ffffffffffffffffffffffffffffffffffffffff/0/x")), notFound},
        {request("GET", path('/' + key.toUpper() + "/0/x")), notFound},
        {request("GET", path('/' + key + "/zero/x")), notFound},
        {request("GET", path('/' + key + "/3/x")), notFound},
        {request("GET", path('/' + key + "/-1/x")), notFound},
        {request("GET", path('/' + key + "/99999999999/x")), notFound},
        {request("GET", path('/' + key + "/2/empty.mkv")), notFound},
        {request("GET", path('/' + key)), notFound},
        {request("GET", path("/")), notFound},
        {request("GET", "/"), notFound},
        // Without this run's token nothing is served, whatever follows.
        {request("GET", '/' + key + "/0/movie.mp4"), notFound},
        {request("GET", "/0123456789abcdef0123456789abcdef/" + key + "/0/movie.mp4"), notFound},
        {request("GET", moviePath().mid(2)), notFound},
        {request("GET", "/" + server.token().toLatin1().toUpper() + '/' + key + "/0/movie.mp4"), notFound},
    };
    for (const auto &[bytes, answer] : cases)
        EXPECT_EQ(exchange(bytes).raw, answer) << bytes.left(bytes.indexOf('\r')).toStdString();

    source->dropMetadata();
    EXPECT_EQ(exchange(request("GET", moviePath())).raw, notFound);
}

TEST_F(StreamServerTest, OnlyRequestsNamingThisServerAreServed)
{
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    const QByteArray line = "GET " + moviePath() + " HTTP/1.1\r\n";
    const QByteArray portText = QByteArray::number(port);
    const std::pair<QByteArray, bool> hosts[] = {
        {"Host: 127.0.0.1:" + portText + "\r\n", true},
        {"Host: localhost:" + portText + "\r\n", true},
        {"Host: attacker.example:" + portText + "\r\n", false},
        {"Host: 127.0.0.1:" + QByteArray::number(port == 1 ? 2 : port - 1) + "\r\n", false},
        {"Host: 127.0.0.1\r\n", false},
        {QByteArray(), false},
    };
    const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    // Two Host headers are refused whichever of them is good.
    for (const QByteArray &twice : {"Host: attacker.example\r\n" + hosts[0].first,
                                    hosts[0].first + "Host: attacker.example\r\n", hosts[0].first + hosts[0].first})
        EXPECT_EQ(exchange(line + twice + "Range: bytes=0-0\r\n\r\n").raw, badRequest) << twice.toStdString();
    for (const auto &[header, served] : hosts) {
        const Reply reply = exchange(line + header + "Range: bytes=0-0\r\n\r\n");
        if (served)
            EXPECT_EQ(reply.statusLine(), "HTTP/1.1 206 Partial Content") << header.toStdString();
        else
            EXPECT_EQ(reply.raw, forbidden) << header.toStdString();
    }
    EXPECT_EQ(source->playheads().size(), 2u) << "refused requests must not steer the download";
}

TEST_F(StreamServerTest, OversizedHeadIsClosedWithoutAnswer)
{
    Client client(port);
    client.send("GET " + moviePath() + " HTTP/1.1\r\nX-Pad: " + QByteArray(40000, 'a'));
    const Reply reply = client.readToClose();
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.raw.isEmpty());

    // Exactly 32768 bytes without the blank line still reads on.
    QByteArray head = request("GET", moviePath(), "Range: bytes=0-3\r\n");
    head.chop(2);
    head += "X-Pad: " + QByteArray(32768 - head.size() - 7, 'b');
    ASSERT_EQ(head.size(), 32768);
    Client patient(port);
    patient.send(head);
    patient.send("\r\n\r\n");
    EXPECT_EQ(patient.readToClose().statusLine(), "HTTP/1.1 206 Partial Content");
}

TEST_F(StreamServerTest, ClientClosingBeforeTheHeadEndsTheConnection)
{
    {
        Client client(port);
        client.send("GET /half");
    }
    EXPECT_TRUE(waitUntil([&] { return server.activeRequests() == 0; }));
    EXPECT_TRUE(source->playheads().empty());
}

class WaitingRequest : public StreamServerTest
{
protected:
    // The first 256 KiB are present: they are sent at once, then it waits.
    static constexpr qint64 kMissingFrom = 256 * 1024;

    void SetUp() override
    {
        StreamServerTest::SetUp();
        source->holdBack(kMissingFrom, kMovieLength);
        client = std::make_unique<Client>(port);
        client->send(request("GET", moviePath(), "Range: bytes=0-\r\n"));
        // The head and the pieces present are sent at once; then it waits.
        reply = client->readUntil([](const QByteArray &raw) {
            const qsizetype end = raw.indexOf("\r\n\r\n");
            return end >= 0 && raw.size() - end - 4 >= kMissingFrom;
        });
        ASSERT_EQ(reply.statusLine(), "HTTP/1.1 206 Partial Content");
        ASSERT_EQ(reply.body.size(), kMissingFrom);
        ASSERT_TRUE(waitUntil([&] { return !source->playheads().empty() && source->playheads().back() == kMissingFrom; }));
    }

    void TearDown() override
    {
        client.reset();
        StreamServerTest::TearDown();
    }

    std::unique_ptr<Client> client;
    Reply reply;
};

TEST_F(WaitingRequest, SendsTheRestOnceThePiecesArrive)
{
    source->releaseAll();
    const Reply done = client->readToClose();
    EXPECT_EQ(done.body, FakeSource::bytes(0, kMovieLength));
    EXPECT_TRUE(done.closed);
}

TEST_F(WaitingRequest, ClaimsThePlayheadAgainAfterTwentyPolls)
{
    // One poll every 100 ms: the 20th poll is about 2 seconds of waiting.
    ASSERT_TRUE(waitUntil([&] { return source->playheads().size() >= 3; }));
    const auto moves = source->playheads();
    const auto polls = source->pollsAtMoves();
    EXPECT_EQ(moves[1], kMissingFrom);
    EXPECT_EQ(moves[2], kMissingFrom);
    EXPECT_EQ(polls[2] - polls[1], 20);
    EXPECT_FALSE(client->readUntil([](const QByteArray &) { return true; }, 0).closed);
}

TEST_F(WaitingRequest, StoppingTheSessionEndsItAtTheNextPoll)
{
    const qint64 pollsBefore = source->polls();
    source->stop();
    EXPECT_TRUE(client->readToClose().closed);
    EXPECT_TRUE(waitUntil([&] { return server.activeRequests() == 0; }));
    // Within one 100 ms poll: the stop is seen before the pieces are asked for again.
    EXPECT_LE(source->polls() - pollsBefore, 1);
}

TEST_F(WaitingRequest, UnregisteringTheSessionEndsIt)
{
    server.unregisterKey(kKey);
    EXPECT_TRUE(client->readToClose().closed);
    EXPECT_FALSE(server.isRegistered(kKey));
    EXPECT_EQ(exchange(request("GET", moviePath())).raw, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(WaitingRequest, RegisteringAnotherSessionUnderTheKeyReplacesIt)
{
    constexpr qint64 kOtherLength = 5000;
    auto other = std::make_shared<FakeSource>(kKey, QList<FakeSource::File>{{QStringLiteral("other.webm"), kOtherLength}});
    server.registerSource(other);
    // The old session's request ends; new requests read the new session.
    EXPECT_TRUE(client->readToClose().closed);
    const Reply reply = exchange(request("GET", moviePath()));
    EXPECT_EQ(reply.header("content-type"), "video/webm");
    EXPECT_EQ(reply.body, FakeSource::bytes(0, kOtherLength));
    EXPECT_EQ(other->badReads(), 0);
}

TEST_F(WaitingRequest, ClientGoingAwayEndsItAndStopsSteering)
{
    const qint64 pollsBefore = source->polls();
    const size_t movesBefore = source->playheads().size();
    client->socket().abort();
    EXPECT_TRUE(waitUntil([&] { return server.activeRequests() == 0; }));
    // Ended at once: at most the poll under way, and no further playhead move.
    EXPECT_LE(source->polls() - pollsBefore, 1);
    EXPECT_EQ(source->playheads().size(), movesBefore);
}

TEST_F(StreamServerTest, ConcurrentRequestsAreServedSideBySide)
{
    source->holdBack(0, 100000);
    Client waiting(port);
    waiting.send(request("GET", moviePath(), "Range: bytes=0-9\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !source->playheads().empty(); }));
    const Reply other = exchange(request("GET", moviePath(), "Range: bytes=200000-200099\r\n"));
    EXPECT_EQ(other.body, FakeSource::bytes(200000, 100));
    source->releaseAll();
    EXPECT_EQ(waiting.readToClose().body, FakeSource::bytes(0, 10));
}

TEST(StreamServerBackPressure, PausedPlayerDoesNotMakeTheServerReadAhead)
{
    constexpr qint64 kBig = 256LL * 1024 * 1024;
    const QString key = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto source = std::make_shared<FakeSource>(key, QList<FakeSource::File>{{QStringLiteral("big.mkv"), kBig}});
    LocalStreamServer server;
    ASSERT_TRUE(QCoro::waitFor(server.urlForSource(source, 0, QStringLiteral("big.mkv"))).has_value());

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024);
    client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(kGenerousMs));
    client.write("GET /" + server.token().toLatin1() + '/' + key.toLatin1() + "/0/big.mkv HTTP/1.1\r\nHost: 127.0.0.1:"
                 + QByteArray::number(server.port()) + "\r\n\r\n");
    client.waitForBytesWritten(kGenerousMs);

    // Wait until the server has stopped reading: the player reads nothing.
    qint64 last = -1;
    ASSERT_TRUE(waitUntil([&] {
        const qint64 now = source->bytesRead();
        const bool settled = now > 0 && now == last;
        last = now;
        QThread::msleep(200);
        return settled;
    }, 20000));
    // Kernel buffers on both ends take a few MiB; the server itself holds at
    // most its bound plus one chunk, never the file.
    EXPECT_LT(source->bytesRead(), 24LL * 1024 * 1024);

    // Even a request held up by a paused player ends with its session.
    server.unregisterKey(key);
    EXPECT_TRUE(waitUntil([&] { return server.activeRequests() == 0; }));
    client.abort();
}

} // namespace

// Any local user can connect to the server: idle connections are capped
// (the oldest idle one makes room) and one that does not finish its request
// head in time is closed, so real requests are still served.
TEST(StreamServerLimits, IdleConnectionsMakeRoomAndStallingHeadsAreClosed)
{
    const QString key = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    auto source = std::make_shared<FakeSource>(key, QList<FakeSource::File>{{QStringLiteral("movie.mp4"), 1000}});
    constexpr int kCap = 4;
    LocalStreamServer server(nullptr, {kCap, std::chrono::milliseconds(500)});
    const auto url = QCoro::waitFor(server.urlForSource(source, 0, QStringLiteral("movie.mp4")));
    ASSERT_TRUE(url.has_value());
    const QByteArray get = "GET " + url->path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:"
        + QByteArray::number(server.port()) + "\r\n\r\n";

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < kCap; ++i) {
        idle.push_back(std::make_unique<Client>(server.port()));
        idle.back()->send("GET /half"); // a head that never ends
        ASSERT_TRUE(waitUntil([&] { return server.activeRequests() == i + 1; }));
    }
    // At the cap a new connection is taken; the oldest idle one goes.
    Client player(server.port());
    player.send(get);
    EXPECT_EQ(player.readToClose().statusLine(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(idle.front()->readToClose().raw.isEmpty());
    EXPECT_TRUE(idle.front()->socket().state() == QAbstractSocket::UnconnectedState);
    // The others are closed when their time for a head is up, unanswered.
    for (size_t i = 1; i < idle.size(); ++i) {
        const Reply reply = idle[i]->readToClose();
        EXPECT_TRUE(reply.closed) << i;
        EXPECT_TRUE(reply.raw.isEmpty()) << i;
    }
    EXPECT_TRUE(waitUntil([&] { return server.activeRequests() == 0; }));
    EXPECT_TRUE(source->playheads().size() == 1) << "only the player's request steered";
}
