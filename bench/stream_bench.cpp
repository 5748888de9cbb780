// Streams one file of a torrent through the real TorrentEngine and
// LocalStreamServer and reads it back over HTTP on 127.0.0.1, printing one
// "name value" line per figure. Public trackers are off: peers come from
// --peer (and whatever trackers the torrent or magnet link names).
//
//   stream_bench (--torrent FILE | --magnet URI) [--peer HOST:PORT]...
//                [--file INDEX] [--dir DIR] [--fetch OUT] [--seek FRACTION]
//                [--move BYTES] [--timeout SECONDS] [--no-download]
//
// --move reads, right after the seek's first bytes, from BYTES further on to
// the end of the file: a player moving on before the seek's window is in.

#include "bench_support.h"

#include "engine/local_stream_server.h"
#include "engine/stream_buffer.h"
#include "engine/torrent_engine.h"
#include "engine/info_dict.h"
#include "engine/torrent_info.h"
#include "storage/cache_manager.h"
#include "storage/settings_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

using namespace varmel;
using namespace varmel::bench;

namespace {

constexpr int kPollMs = 5;
constexpr double kDefaultTimeoutSeconds = 120.0;
// Each recv() reads at most this many bytes, so readBody's sink never gets a piece larger than 1
// MiB.
constexpr qsizetype kRecvBufferBytes = 1 << 20;
// The seek probe stops once this many body bytes have been seen. A whole recv() piece is counted,
// so the probe may read up to one buffer past 64 KiB.
constexpr qint64 kSeekProbeBytes = 64 * 1024;
// served_MBps is the best of this many full reads of the finished file.
constexpr int kServedPasses = 3;

// Filled by parseOptions. Each optional field stays empty when its flag is absent, and an empty
// `file` makes run() pick the largest file.
struct Options
{
    QString torrentFile;
    QString magnet;
    QList<PeerAddr> peers;
    std::optional<int> file;
    QString dir;
    QString fetchOut;
    std::optional<double> seek;
    std::optional<qint64> move;
    double timeoutSeconds = kDefaultTimeoutSeconds;
    // Stop after readiness and the seek probe: on a slow swarm the whole
    // file would take minutes.
    bool noDownload = false;
};

void usage()
{
    std::fprintf(stderr, "usage: stream_bench (--torrent FILE | --magnet URI) [--peer HOST:PORT]... [--file INDEX]\n"
                         "                    [--dir DIR] [--fetch OUT] [--seek FRACTION] [--move BYTES]\n"
                         "                    [--timeout SECONDS] [--no-download]\n");
}

// Scans from index 1, past the program name. A flag that takes a value gets it through value(),
// which moves `i` onto that value so the loop's ++i skips it. `ok` is reset for every flag and
// checked once at the end.
Options parseOptions(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw Failure("missing value for " + arg.toStdString());
            return args[++i];
        };
        bool ok = true;
        if (arg == u"--torrent") {
            o.torrentFile = value();
        } else if (arg == u"--magnet") {
            o.magnet = value();
        } else if (arg == u"--peer") {
            const QString text = value();
            const qsizetype colon = text.lastIndexOf(u':');
            const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
            if (!ok || port == 0 || port > 65535)
                throw Failure("bad peer " + text.toStdString());
            o.peers.append(PeerAddr{text.left(colon), static_cast<quint16>(port)});
        } else if (arg == u"--file") {
            o.file = value().toInt(&ok);
        } else if (arg == u"--dir") {
            o.dir = value();
        } else if (arg == u"--fetch") {
            o.fetchOut = value();
        } else if (arg == u"--seek") {
            o.seek = value().toDouble(&ok);
            // A fraction of the file's size; values from 0 up to but not including 1, so the seek
            // always starts inside the file.
            ok = ok && *o.seek >= 0.0 && *o.seek < 1.0;
        } else if (arg == u"--move") {
            o.move = value().toLongLong(&ok);
            ok = ok && *o.move >= 0;
        } else if (arg == u"--timeout") {
            o.timeoutSeconds = value().toDouble(&ok);
            ok = ok && o.timeoutSeconds > 0;
        } else if (arg == u"--no-download") {
            o.noDownload = true;
        } else {
            throw Failure("unknown argument " + arg.toStdString());
        }
        if (!ok)
            throw Failure("bad value for " + arg.toStdString());
    }
    // Equal emptiness means both were given or neither was, and either case is refused.
    if (o.torrentFile.isEmpty() == o.magnet.isEmpty())
        throw Failure("give exactly one of --torrent and --magnet");
    // The move is measured from the seek's start, so it cannot stand alone.
    if (o.move && !o.seek)
        throw Failure("--move needs --seek");
    return o;
}

// A plain blocking HTTP GET over a POSIX socket: the client side must not be
// what limits the figures.
class HttpGet
{
public:
    // Every wait for the server ends at `deadline` with a time-out failure.
    HttpGet(const QUrl &url, const std::optional<QByteArray> &range, QDeadlineTimer deadline)
        : m_deadline(deadline)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            throw Failure("socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<quint16>(url.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            throw Failure("connect to the stream server failed");
        QByteArray request = "GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:"
            + QByteArray::number(url.port()) + "\r\n";
        if (range)
            request += "Range: " + *range + "\r\n";
        request += "\r\n";
        // MSG_NOSIGNAL makes a closed server show up as a failed send instead of a SIGPIPE that
        // would end the process. A short send counts as a failure too.
        if (::send(m_fd, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
            throw Failure("sending the request failed");
        m_buffer.resize(kRecvBufferBytes);
    }
    ~HttpGet()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HttpGet(const HttpGet &) = delete;
    HttpGet &operator=(const HttpGet &) = delete;

    // Reads the head; the status line must be 200 or 206.
    void readHead()
    {
        // Accumulates received bytes until the blank line that ends the head. Body bytes that came
        // in the same recv() are kept in m_pending, and readBody hands them out first.
        QByteArray head;
        for (;;) {
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end >= 0) {
                m_pending = head.mid(end + 4);
                head.truncate(end);
                break;
            }
            const ssize_t n = receive();
            if (n <= 0)
                throw Failure("stream server closed before the head");
            head.append(m_buffer.constData(), n);
        }
        // Only the status line is checked; the other headers are dropped.
        const QByteArray status = head.left(head.indexOf("\r\n"));
        if (!status.startsWith("HTTP/1.1 200") && !status.startsWith("HTTP/1.1 206"))
            throw Failure("stream server answered " + status.toStdString());
    }
    // Calls sink with each piece of the body until it returns false or the
    // server closes; returns the body bytes seen.
    qint64 readBody(const std::function<bool(const char *, qsizetype)> &sink)
    {
        // The returned total includes the piece for which the sink returned false. For the seek
        // probe, that means it can exceed kSeekProbeBytes.
        qint64 total = 0;
        if (!m_pending.isEmpty()) {
            total += m_pending.size();
            if (!sink(m_pending.constData(), m_pending.size()))
                return total;
        }
        for (;;) {
            const ssize_t n = receive();
            if (n <= 0)
                return total;
            total += n;
            if (!sink(m_buffer.constData(), n))
                return total;
        }
    }

private:
    // One recv() that waits no longer than the deadline allows.
    ssize_t receive()
    {
        // A deadline that never expires reports -1, and then no receive timeout is set, so recv()
        // may block indefinitely.
        const qint64 leftMs = m_deadline.remainingTime();
        if (m_deadline.hasExpired())
            throw Failure("timeout while reading from the stream server");
        if (leftMs >= 0) {
            timeval wait{};
            wait.tv_sec = static_cast<time_t>(leftMs / 1000);
            // The extra microsecond keeps the timeout non-zero, since a zero SO_RCVTIMEO means
            // wait forever. For example, 2500 ms left gives 2 s and 500001 µs.
            wait.tv_usec = static_cast<suseconds_t>((leftMs % 1000) * 1000 + 1);
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        }
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        // A receive timeout surfaces as EAGAIN/EWOULDBLOCK and becomes a failure. A return of 0
        // means the server closed and is passed on to the caller.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            throw Failure("timeout while reading from the stream server");
        return n;
    }

    QDeadlineTimer m_deadline;
    int m_fd = -1;
    QByteArray m_buffer;
    // Body bytes read together with the head, set by readHead and consumed once by readBody.
    QByteArray m_pending;
};

// Reads VmHWM, the process's peak resident size in kB. Returns 0 if the file cannot be read or the
// line is missing; mid(6) skips the "VmHWM:" label.
qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Owns the settings, cache and engine for one run and uses the shared stream server. run() drives
// everything in order: acquire a session, wait for metadata, select a file, wait for stream
// readiness, get a URL, then do the HTTP reads. The first-peer, all-peers and first-block times
// are recorded as side effects of every waitFor poll.
class Bench
{
public:
    // The deadline starts here and bounds the whole run, every HTTP read included. `options` is
    // held by reference, so it must outlive the Bench.
    Bench(const Options &options, const QString &dir) : m_options(options), m_deadline(deadlineMs(options))
    {
        m_settings.setCachePath(dir);
        m_settings.setStopSeedingOnClose(true);
        m_settings.setKeepAfterPlayback(false);
        m_clock.start();
    }

    void run()
    {
        QByteArray hash;
        QStringList trackers;
        QString title;
        std::optional<TorrentMeta> meta;
        // A torrent file supplies full metadata up front. A magnet supplies only the hash,
        // trackers and name, and `meta` stays empty so the metadata must come from peers.
        if (!m_options.torrentFile.isEmpty()) {
            QFile file(m_options.torrentFile);
            if (!file.open(QIODevice::ReadOnly))
                throw Failure("cannot read " + m_options.torrentFile.toStdString());
            const auto parsed = TorrentMeta::parseTorrentFile(file.readAll());
            if (!parsed)
                throw Failure("not a valid torrent file");
            hash = parsed->hash;
            trackers = parsed->trackers;
            title = parsed->meta.name;
            meta = parsed->meta;
        } else {
            const auto info = TorrentMetadata::parseMagnet(m_options.magnet);
            if (!info)
                throw Failure("not a valid magnet link");
            // The magnet's hash is hex text; it is turned into raw bytes to match the torrent
            // file's hash.
            hash = QByteArray::fromHex(info->infoHash.toLatin1());
            trackers = info->trackers;
            title = info->name;
        }

        const auto session = m_engine.acquire(hash, trackers, title, meta);
        session->addPeers(m_options.peers);

        SessionSnapshot snap = waitFor(session, "metadata", [](const SessionSnapshot &s) { return s.hasMetadata; });
        // All timings passed to seconds() count from the Bench's construction, not from this call.
        figure("metadata_s", seconds());

        // Without --file, the largest file is used. An empty file list gives -1, which the range
        // check below rejects.
        const int file = m_options.file.value_or(largestFile(snap.files));
        if (file < 0 || file >= snap.files.size())
            throw Failure("no file " + std::to_string(file));
        const TorrentFileEntry entry = snap.files[file];
        session->select(file, {});
        waitFor(session, "streamReady", [](const SessionSnapshot &s) { return s.streamReady; });
        const double ready = seconds();
        figure("ready_s", ready);
        // These figures are printed only if some waitFor poll saw the event before stream
        // readiness.
        if (m_firstPeerAt)
            figure("peer_to_ready_s", ready - *m_firstPeerAt);
        if (m_allPeersAt)
            figure("all_peers_s", *m_allPeersAt);
        if (m_firstBlockAt)
            figure("first_block_s", *m_firstBlockAt);

        // Blocks on the server's coroutine until it yields a URL for this file.
        const auto url = QCoro::waitFor(m_server.url(session, file, entry.path));
        if (!url)
            throw Failure("the stream server gave no address");

        std::optional<qint64> seekAt;
        if (m_options.seek) {
            // Truncates the fraction times the size; for example, 0.5 of 1,000,001 bytes starts at
            // byte 500000.
            const qint64 start = static_cast<qint64>(*m_options.seek * static_cast<double>(entry.size));
            seekAt = start;
            // An open-ended range from `start`. Once the probe has enough, the connection is
            // closed when `get` leaves this block.
            HttpGet get(*url, "bytes=" + QByteArray::number(start) + '-', m_deadline);
            QElapsedTimer t;
            // The timer starts after the constructor has connected and sent the request, so
            // seek_first_byte_s measures only the wait for the body.
            t.start();
            get.readHead();
            qint64 seen = 0;
            std::optional<double> first;
            get.readBody([&](const char *, qsizetype n) {
                if (!first)
                    first = t.nsecsElapsed() / 1e9;
                seen += n;
                return seen < kSeekProbeBytes;
            });
            if (!first)
                throw Failure("the seek request got no body");
            figure("seek_first_byte_s", *first);
        }
        // parseOptions refuses --move without --seek, and seekAt is set whenever --seek is given.
        if (m_options.move && seekAt)
            readFromMove(session, file, entry, *url, *seekAt);
        // Stops after readiness and the probes, reporting what the session has downloaded so far.
        if (m_options.noDownload) {
            figure("downloaded_MB", static_cast<double>(session->snapshot().downloaded) / 1e6);
            m_engine.release(session);
            return;
        }

        QFile out(m_options.fetchOut);
        if (!m_options.fetchOut.isEmpty() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure("cannot write " + m_options.fetchOut.toStdString());
        QCryptographicHash sha(QCryptographicHash::Sha256);
        // Hashing and writing happen only when --fetch named a file that opened.
        const bool fetching = out.isOpen();
        {
            HttpGet get(*url, std::nullopt, m_deadline);
            QElapsedTimer t;
            t.start();
            get.readHead();
            std::optional<double> first;
            const qint64 total = get.readBody([&](const char *data, qsizetype n) {
                if (!first)
                    first = t.nsecsElapsed() / 1e9;
                if (fetching) {
                    sha.addData(QByteArrayView(data, n));
                    out.write(data, n);
                }
                // The deadline is checked after every piece as well, because receive() checks it
                // only before each recv().
                if (m_deadline.hasExpired())
                    throw Failure("timeout while downloading");
                return true;
            });
            const double elapsed = t.nsecsElapsed() / 1e9;
            // The read ends when the server closes, so a short total means the server stopped
            // early.
            if (total != entry.size)
                throw Failure("the server sent " + std::to_string(total) + " of " + std::to_string(entry.size) + " bytes");
            figure("first_byte_s", first.value_or(elapsed));
            figure("download_MBps", static_cast<double>(total) / 1e6 / elapsed);
            // Start to the last byte through the server: comparable with a
            // plain BitTorrent client's time to a complete file.
            figure("total_s", seconds());
        }
        if (fetching)
            std::printf("fetched_sha256 %s\n", sha.result().toHex().constData());

        // The same file again, now verified on disk: what the server itself
        // does. Best of a few passes, as other work on the machine only ever
        // slows a pass down.
        double bestServed = 0.0;
        // Each pass opens a new connection and reads the whole file. The highest rate is kept,
        // since interference from other work only lowers a pass.
        for (int pass = 0; pass < kServedPasses; ++pass) {
            HttpGet get(*url, std::nullopt, m_deadline);
            QElapsedTimer t;
            t.start();
            get.readHead();
            const qint64 total = get.readBody([](const char *, qsizetype) { return true; });
            bestServed = std::max(bestServed, static_cast<double>(total) / 1e6 / (t.nsecsElapsed() / 1e9));
        }
        figure("served_MBps", bestServed);
        const SessionSnapshot last = session->snapshot();
        figure("downloaded_MB", static_cast<double>(last.downloaded) / 1e6);
        figure("peak_rss_MB", static_cast<double>(peakRssKiB()) / 1024.0);
        m_engine.release(session);
    }

private:
    // The seek's connection is closed; the player asks from further on and
    // reads to the end, hashing what it gets.
    void readFromMove(const std::shared_ptr<TorrentSession> &session, int file, const TorrentFileEntry &entry,
                      const QUrl &url, qint64 seekAt)
    {
        // Clamped to the last byte: with seekAt 900, move 500 and size 1000, `at` is 999 and
        // exactly one byte is read.
        const qint64 at = std::min(seekAt + *m_options.move, entry.size - 1);
        const std::optional<FileSpan> span = session->fileRange(file);
        if (!span)
            throw Failure("the session has no range for the file");
        // The span's offset turns the file-relative seek position into a position across the whole
        // torrent. move_window_in is 1 only if the opening window (or the rest of the file, if
        // shorter) is already held when the move is requested.
        const qint64 window = std::min(StreamBuffer::kOpeningWindow, entry.size - seekAt);
        figure("move_window_in", session->hasRange(span->offset + seekAt, window) ? 1.0 : 0.0);
        figure("move_at", static_cast<double>(at));
        HttpGet get(url, "bytes=" + QByteArray::number(at) + '-', m_deadline);
        QElapsedTimer t;
        t.start();
        get.readHead();
        QCryptographicHash sha(QCryptographicHash::Sha256);
        std::optional<double> first;
        const qint64 total = get.readBody([&](const char *data, qsizetype n) {
            if (!first)
                first = t.nsecsElapsed() / 1e9;
            sha.addData(QByteArrayView(data, n));
            if (m_deadline.hasExpired())
                throw Failure("timeout while reading from the move");
            return true;
        });
        const double elapsed = t.nsecsElapsed() / 1e9;
        // An open-ended range from `at` must deliver exactly the bytes up to the end of the file.
        if (total != entry.size - at)
            throw Failure("the server sent " + std::to_string(total) + " of " + std::to_string(entry.size - at)
                          + " bytes from the move");
        figure("move_first_byte_s", first.value_or(elapsed));
        figure("move_read_s", elapsed);
        figure("move_MBps", static_cast<double>(total) / 1e6 / elapsed);
        std::printf("move_sha256 %s\n", sha.result().toHex().constData());
    }

    // For example, the default 120 seconds gives 120000 ms.
    static qint64 deadlineMs(const Options &o) { return static_cast<qint64>(o.timeoutSeconds * 1000.0); }

    double seconds() const { return m_clock.nsecsElapsed() / 1e9; }

    // A strict comparison keeps the earliest index among files of equal size. Returns -1 for an
    // empty list.
    static int largestFile(const QList<TorrentFileEntry> &files)
    {
        int best = -1;
        for (int i = 0; i < files.size(); ++i)
            if (best < 0 || files[i].size > files[best].size)
                best = i;
        return best;
    }

    // Polls snapshots, processing events between polls, until `done` holds. `done` is tested
    // before the deadline, so a snapshot that already satisfies it still returns after expiry.
    SessionSnapshot waitFor(const std::shared_ptr<TorrentSession> &session, const char *what,
                            const std::function<bool(const SessionSnapshot &)> &done)
    {
        for (;;) {
            SessionSnapshot snap = session->snapshot();
            if (!m_firstPeerAt && snap.peers > 0)
                m_firstPeerAt = seconds();
            // Recorded only when --peer addresses were given, once the peer count reaches how many
            // were listed.
            if (!m_allPeersAt && !m_options.peers.isEmpty() && snap.peers >= m_options.peers.size())
                m_allPeersAt = seconds();
            if (!m_firstBlockAt && snap.downloaded > 0)
                m_firstBlockAt = seconds();
            if (done(snap))
                return snap;
            if (m_deadline.hasExpired())
                throw Failure(std::string("timeout waiting for ") + what);
            // Lets queued events run for up to kPollMs, then sleeps another kPollMs before the
            // next snapshot.
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
            QThread::msleep(kPollMs);
        }
    }

    // A reference to the caller's Options; main keeps `options` alive for the Bench's whole
    // lifetime.
    const Options &m_options;
    QDeadlineTimer m_deadline;
    QElapsedTimer m_clock;
    // When a snapshot first counted a peer with an accepted handshake.
    std::optional<double> m_firstPeerAt;
    // When the count reached the number of --peer addresses, and when the
    // first block was accepted (polled the same way).
    std::optional<double> m_allPeersAt;
    std::optional<double> m_firstBlockAt;
    // Declaration order matters: the cache and engine are built from pointers to the members above
    // them, so the settings must be initialised first.
    SettingsStore m_settings;
    CacheManager m_cache{&m_settings};
    // Shared and not owned; the Bench does not destroy it.
    LocalStreamServer &m_server = LocalStreamServer::shared();
    // Declared last, so it is built after the settings, cache and server and destroyed before
    // them.
    TorrentEngine m_engine{&m_settings, &m_cache, &m_server};
};

} // namespace

int main(int argc, char **argv)
{
    // `options` and `folder` are declared before `bench`, so both outlive it. The folder's path
    // becomes the cache path.
    return runHeadlessBench(argc, argv, usage, [](const QStringList &args) {
        const Options options = parseOptions(args);
        const WorkFolder folder(options.dir, QStringLiteral("stream-bench"));
        Bench bench(options, folder.path());
        bench.run();
    });
}
