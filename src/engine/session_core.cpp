// The session's lifecycle, its tick, and the front that its facade calls:
// file choice, playhead, snapshot and the readers of verified bytes.
#include "engine/session_core.h"

#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "storage/private_files.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace varmel {

using namespace session_limits;

// When params gives no clock, the process-wide steady clock is used. With manualTick set, start
// creates no tick timer, so tick() runs only when called.
SessionCore::SessionCore(TorrentSession *facade, Params params, QObject *parent)
    : QObject(parent)
    , facade(facade)
    , infoHash(params.infoHash)
    , peerID(params.peerID)
    , directory(params.directory)
    , trackers(params.trackers)
    , clock(params.clock ? params.clock : defaultSessionClock())
    , manualTick(params.manualTick)
    , title(params.title)
{
    // Announce results are posted to this object through the receiver until the destructor
    // detaches it.
    m_announceReceiver = std::make_shared<AnnounceReceiver>(this);
    // The progress and upload times start at construction, read from the session's clock.
    lastProgress = now();
    nextUploadAt = now();
    m_uploadTimer = new QTimer(this);
    m_uploadTimer->setSingleShot(true);
    // Blocks under a limit are a few milliseconds apart.
    m_uploadTimer->setTimerType(Qt::PreciseTimer);
    // The timer is single-shot, so each time it is armed it runs flushUploads once.
    connect(m_uploadTimer, &QTimer::timeout, this, [this] { flushUploads(); });
    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    connect(m_holdTimer, &QTimer::timeout, this, [this] { endDueHolds(); });
}

SessionCore::~SessionCore()
{
    // Detaching comes first, so announce results that finish after this point are dropped instead
    // of queued to this object.
    m_announceReceiver->detach();
    // Peers are children; make sure none calls back into a half-destroyed core.
    for (PeerConn *peer : peers)
        peer->close();
}

void SessionCore::start()
{
    // Once stop has run, start does nothing.
    if (stopped)
        return;
    makePrivateFolder(directory);
    // A second call to start does not create a second timer.
    if (!timer && !manualTick) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        // kTickInterval is in seconds, while the interval is set in milliseconds.
        timer->setInterval(int(kTickInterval * 1000));
        connect(timer, &QTimer::timeout, this, [this] { tick(); });
        timer->start();
    }
    announce();
}

void SessionCore::stop()
{
    // Set first, so tick, announce and connectMore all return early from now on.
    stopped = true;
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    // Each peer hands its in-flight blocks back while it closes, before the list is cleared.
    for (PeerConn *peer : peers) {
        peer->close();
        peer->deleteLater();
    }
    peers.clear();
    pendingAddrs.clear();
    reconnects.clear();
    m_uploadTimer->stop();
    m_holdTimer->stop();
    releasePieces();
    handle.close();
}

void SessionCore::tick()
{
    if (stopped)
        return;
    // Each rate is smoothed from how much its byte counter grew since the last tick.
    downRate = smoothedRate(downRate, downloaded - lastDown);
    upRate = smoothedRate(upRate, uploaded - lastUp);
    lastDown = downloaded;
    lastUp = uploaded;

    const Seconds t = now();
    // Blocks asked long ago may be asked again.
    rewindPumps();
    // A request older than kRequestExpiry is forgotten: its holders are dropped and its hurry mark
    // removed, so the block can be asked for again.
    for (auto it = reqTime.begin(); it != reqTime.end();) {
        if (t - it->second > kRequestExpiry) {
            dropHolders(it->first);
            hurryAt.erase(it->first);
            it = reqTime.erase(it);
        } else {
            ++it;
        }
    }
    for (PeerConn *peer : peers) {
        // An overdue handshake closes the peer here, and the pass below removes it on this same
        // tick.
        peer->checkHandshakeDeadline(t);
        // A cancelled block that has not come by now will not.
        std::erase_if(peer->cancelled, [t](const auto &entry) { return t - entry.second > kRequestExpiry; });
        dropDueHolds(peer, t);
    }
    armHoldTimer();
    // Closed peers get a reconnect scheduled and are deleted once control returns to the event
    // loop. The rest stay in the list in their order.
    std::vector<PeerConn *> kept;
    kept.reserve(peers.size());
    for (PeerConn *peer : peers) {
        if (peer->closed) {
            scheduleReconnect(peer);
            peer->deleteLater();
        } else {
            kept.push_back(peer);
        }
    }
    peers.swap(kept);
    sizeRequestQueues();
    connectMore();
    dropStalePieces();
    // Until metadata is known, every peer is asked for metadata on every tick, after
    // forgiveMetadataPeers has run.
    if (!meta) {
        forgiveMetadataPeers();
        for (std::size_t i = 0; i < peers.size(); ++i)
            requestMetadata(peers[i]);
    }
    for (std::size_t i = 0; i < peers.size(); ++i)
        pump(peers[i]);

    // With at least one peer past its handshake the wait is kReannounceBusy, otherwise
    // kReannounceIdle. If no announce has happened yet, one starts now.
    const bool anyConnected = std::any_of(peers.begin(), peers.end(), [](PeerConn *p) { return p->handshaken; });
    const Seconds wait = anyConnected ? kReannounceBusy : kReannounceIdle;
    if (!lastAnnounce || t - *lastAnnounce > wait)
        announce();
    flushUploads();
    // The snapshot is taken last, so it shows this tick's rates and peers.
    publish(takeSnapshot());
}

void SessionCore::publish(const SessionSnapshot &snapshot)
{
    if (facade)
        facade->emitTicked(snapshot);
}

void SessionCore::addPeers(const QList<PeerAddr> &addrs)
{
    for (const PeerAddr &addr : addrs) {
        // An address already known is never queued again; retries of a known address go through
        // reconnects instead. Past kMaxKnownAddrs, new addresses are ignored.
        if (knownAddrs.contains(addr) || knownAddrs.size() >= kMaxKnownAddrs || smartBan.isBanned(addr))
            continue;
        knownAddrs.insert(addr);
        pendingAddrs.push_back(addr);
    }
    connectMore();
}

// The delay doubles with each failure: the 1st waits kFirstReconnectDelay, the 2nd twice that, the
// 3rd four times. Outside 1 to kMaxReconnects there is no retry.
std::optional<Seconds> reconnectDelay(int failures)
{
    if (failures < 1 || failures > kMaxReconnects)
        return std::nullopt;
    return kFirstReconnectDelay * double(1 << (failures - 1));
}

void SessionCore::scheduleReconnect(const PeerConn *peer)
{
    // Peers with port 0 and banned sources are never retried.
    if (stopped || peer->port == 0 || smartBan.isBanned(peer->source))
        return;
    const PeerAddr addr{peer->host, peer->port};
    // A peer that gave us data was worth its connection: it starts over.
    const int failed = (peer->payloadReceived > 0 ? 0 : failures.value(addr)) + 1;
    const std::optional<Seconds> delay = reconnectDelay(failed);
    if (!delay) {
        // The address stays in knownAddrs, so a later tracker answer does not bring it back
        // either.
        failures.remove(addr);
        return;
    }
    failures.insert(addr, failed);
    reconnects.insert(addr, Reconnect{failed, now() + *delay});
}

void SessionCore::queueDueReconnects()
{
    const Seconds t = now();
    for (auto it = reconnects.begin(); it != reconnects.end();) {
        // A due retry goes to the back of pendingAddrs, behind addresses queued earlier.
        if (t >= it->at) {
            pendingAddrs.push_back(it.key());
            it = reconnects.erase(it);
        } else {
            ++it;
        }
    }
}

void SessionCore::connectMore()
{
    queueDueReconnects();
    // Connections open until kMaxPeers exist. Any addresses left stay queued for a later call.
    while (int(peers.size()) < kMaxPeers && !pendingAddrs.empty() && !stopped) {
        const PeerAddr addr = pendingAddrs.front();
        pendingAddrs.pop_front();
        // The ban is checked again here, because a ban may have come after the address was queued.
        if (addr.port == 0 || smartBan.isBanned(addr))
            continue;
        auto *peer = new PeerConn(this, addr.host, addr.port);
        peers.push_back(peer);
        peer->start();
    }
}

void SessionCore::announce()
{
    // Only one round runs at a time: announcing stays set until every tracker of the round has
    // answered.
    if (announcing || stopped)
        return;
    announcing = true;
    lastAnnounce = now();
    const QStringList targets = trackers.mid(0, kAnnounceTrackers);
    // Holds the number of answers still due. Each callback counts it down, and the last one clears
    // announcing.
    m_announcesRunning = int(targets.size());
    if (targets.isEmpty()) {
        announcing = false;
        return;
    }
    // self lets a callback that runs after this core is destroyed do nothing.
    QPointer<SessionCore> self(this);
    for (const QString &tracker : targets) {
        announceOne(tracker, infoHash, peerID, kAnnouncePort, m_announceReceiver,
                    [self](std::optional<AnnounceResult> result) {
                        if (!self)
                            return;
                        if (result)
                            self->applyTrackerResult(result->peers, result->seeders);
                        if (--self->m_announcesRunning == 0)
                            self->announcing = false;
                    });
    }
}

void SessionCore::applyTrackerResult(const QList<PeerAddr> &found, std::optional<qint64> seeders)
{
    announced = true;
    // The seeder count keeps the largest figure any tracker has given; a lower answer never lowers
    // it.
    if (seeders)
        trackerSeeders = std::max(*seeders, trackerSeeders.value_or(0));
    addPeers(found);
}

SessionSnapshot SessionCore::takeSnapshot() const
{
    SessionSnapshot s;
    s.hasMetadata = meta.has_value();
    s.name = meta ? meta->name : title;
    if (meta)
        s.files = meta->files;
    // peers counts only connections past their handshake, while knownPeers counts every address
    // ever added.
    s.peers = int(std::count_if(peers.begin(), peers.end(), [](PeerConn *p) { return p->handshaken; }));
    s.knownPeers = int(knownAddrs.size());
    s.trackerSeeders = trackerSeeders;
    s.downRate = downRate;
    s.upRate = upRate;
    s.downloaded = downloaded;
    s.uploaded = uploaded;
    s.streamProgress = stream ? stream->progress(have) : 0.0;
    s.streamReady = stream && s.streamProgress >= 1.0;
    s.secondsSinceProgress = now() - lastProgress;
    bool anyWanted = false;
    bool allVerified = true;
    // The scan stops at the first wanted piece that is missing.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!wanted[i])
            continue;
        anyWanted = true;
        if (!have[i]) {
            allVerified = false;
            break;
        }
    }
    // The download counts as complete with metadata, a non-empty piece list and either no piece
    // wanted or every wanted piece verified.
    s.complete = meta && !wanted.empty() && (!anyWanted || allVerified);
    // The smoothed rate only halves each second: a finished download would
    // go on showing its last speed for half a minute.
    if (s.complete)
        s.downRate = 0;
    s.announced = announced;
    s.metadataMismatch = !meta && metadataMismatch;
    s.writeError = writeError;
    s.bannedPeers = smartBan.bannedCount();
    return s;
}

qint64 SessionCore::pieceSize(qint64 index) const
{
    // Without metadata, or for an index out of range, the size is 0.
    if (!meta || index < 0 || index >= meta->pieceCount())
        return 0;
    // The last piece holds the rest: with a total of 100000 and pieces of 32768 there are 4
    // pieces, and piece 3 is 100000 - 98304 = 1696 bytes.
    if (index == meta->pieceCount() - 1)
        return meta->total - index * meta->pieceLength;
    return meta->pieceLength;
}

void SessionCore::setMeta(const TorrentMeta &m, bool notify)
{
    meta = m;
    // Enough idle buffers for the pieces that finish while others start.
    bufferPool.setKeep(int(std::clamp<qint64>(kPooledBufferBytes / std::max<qint64>(m.pieceLength, 1), 2, 64)));
    have.assign(std::size_t(m.pieceCount()), false);
    wanted.assign(std::size_t(m.pieceCount()), false);
    haveCount = 0;
    handle.open(directory, m.total);
    // An empty title, or one of exactly 40 characters, takes the metadata's name.
    if (title.isEmpty() || title.size() == 40)
        title = m.name;
    if (notify && facade)
        facade->emitMetadataReceived();
    if (notify && onMetadata) {
        // onMetadata runs on Qt's global thread pool, not on the session thread.
        QThreadPool::globalInstance()->start(onMetadata);
    }
}

std::vector<qint64> SessionCore::coveringPieces(int file) const
{
    std::vector<qint64> out;
    const qint64 size = meta->files[file].size;
    // A file of size 0 covers no piece.
    if (size < 1)
        return out;
    const qint64 offset = meta->offsets[file];
    // For example, offset 40000, size 30000 and pieces of 32768 give 40000 / 32768 = 1 through
    // 69999 / 32768 = 2, so pieces 1 and 2.
    for (qint64 p = offset / meta->pieceLength; p <= (offset + size - 1) / meta->pieceLength; ++p)
        out.push_back(p);
    return out;
}

void SessionCore::select(int file, const QList<int> &subtitles)
{
    if (!meta || file < 0 || file >= meta->files.size())
        return;
    streamFile = file;
    // Every select replaces the whole wanted set with the chosen file and its valid subtitles.
    wanted.assign(wanted.size(), false);
    std::vector<qint64> extra;
    for (int sub : subtitles) {
        // Only indices of the file list mean anything.
        if (sub < 0 || sub >= meta->files.size())
            continue;
        const auto covering = coveringPieces(sub);
        extra.insert(extra.end(), covering.begin(), covering.end());
    }
    for (qint64 p : coveringPieces(file))
        wanted[std::size_t(p)] = true;
    for (qint64 p : extra)
        wanted[std::size_t(p)] = true;
    StreamBuffer window;
    window.fileOffset = meta->offsets[file];
    window.fileLength = meta->files[file].size;
    window.pieceLength = meta->pieceLength;
    window.pieceCount = meta->pieceCount();
    window.extraPieces = extra;
    window.playhead = 0;
    stream = window;
    reorder();
    startWindowFill();
    lastProgress = now();
    for (std::size_t i = 0; i < peers.size(); ++i) {
        PeerConn *peer = peers[i];
        // Peers whose handshake finished before this select are told of interest now, once each.
        if (peer->handshaken && !peer->sentInterested) {
            peer->sentInterested = true;
            peer->msg(wire::Interested);
        }
        pump(peer);
    }
}

void SessionCore::setPlayhead(qint64 position)
{
    if (!stream)
        return;
    const qint64 length = stream->fileLength;
    bool seek = false;
    // A read near the end of the file only marks the tail; the playhead and its window stay where
    // they are.
    if (StreamBuffer::isTailProbe(length, position)) {
        // The opening window stays where it is; only the bytes the player
        // waits for at the end come first.
        if (stream->tailRead == position)
            return;
        stream->tailRead = position;
    } else {
        // The position is clamped into the file: past the end it becomes the last byte, and an
        // empty file gives 0.
        const qint64 clamped = std::clamp<qint64>(position, 0, std::max<qint64>(length - 1, 0));
        // The same position with no tail read pending changes nothing.
        if (clamped == stream->playhead && !stream->tailRead)
            return;
        // A seek happens only when the new position leaves the current window; a smaller move just
        // reorders.
        seek = leavesWindow(stream->fileOffset, stream->pieceLength, stream->playhead, clamped);
        stream->playhead = clamped;
        stream->tailRead.reset();
    }
    reorder();
    endSeekPiece();
    // A piece the player has moved past is no longer waited for.
    checkWindowFilled();
    if (seek) {
        startWindowFill();
        // What the peers were asked for the old position would come first:
        // it goes, and the new position's first piece heads their queues.
        cancelFarRequests();
        requestHeadPiece();
    }
    for (std::size_t i = 0; i < peers.size(); ++i)
        pump(peers[i]);
}

void SessionCore::reorder()
{
    // windowEnd becomes one past the last place in order that holds a window piece. For example,
    // order 5, 6, 9, 7 with window {5, 6, 7} gives windowEnd 4.
    order = stream->priorityOrder();
    inWindow.assign(have.size(), false);
    for (qint64 p : stream->windowPieces())
        if (p >= 0 && p < qint64(inWindow.size()))
            inWindow[std::size_t(p)] = true;
    windowEnd = 0;
    rewindPumps();
    for (std::size_t at = 0; at < order.size(); ++at)
        if (order[at] >= 0 && order[at] < qint64(inWindow.size()) && inWindow[std::size_t(order[at])])
            windowEnd = at + 1;
}

std::optional<FileSpan> SessionCore::fileRange(int file) const
{
    if (!meta || file < 0 || file >= meta->files.size())
        return std::nullopt;
    return FileSpan{meta->offsets[file], meta->files[file].size};
}

bool SessionCore::hasRange(qint64 abs, qint64 length) const
{
    if (!meta || length < 1 || abs < 0)
        return false;
    // For example, abs 30000 and length 5000 with pieces of 32768 give first 0 and last 1, so
    // pieces 0 and 1 must both be had.
    const qint64 first = abs / meta->pieceLength;
    // abs + length - 1 cannot overflow for the callers' non-negative ranges
    // inside a file; guard anyway.
    if (length - 1 > std::numeric_limits<qint64>::max() - abs)
        return false;
    const qint64 last = (abs + length - 1) / meta->pieceLength;
    // A range that reaches past the last piece counts as not had.
    if (last >= meta->pieceCount())
        return false;
    for (qint64 p = first; p <= last; ++p)
        if (!have[std::size_t(p)])
            return false;
    return true;
}

qint64 SessionCore::verifiedLength(qint64 abs, qint64 length) const
{
    if (!meta || abs < 0 || length < 1 || abs >= meta->total)
        return 0;
    // The count starts at abs and stops at the first piece not had, capped at the torrent's end.
    // With abs 1000, length 100000 and pieces of 32768, where pieces 0 and 1 are had and 2 is not,
    // reach ends at 65536 and 64536 is returned.
    const qint64 end = abs + std::min(length, meta->total - abs);
    qint64 reach = abs;
    for (qint64 p = abs / meta->pieceLength; reach < end && have[std::size_t(p)]; ++p)
        reach = std::min(end, (p + 1) * meta->pieceLength);
    return reach - abs;
}

std::optional<qint64> SessionCore::readableLength(qint64 abs, qint64 length) const
{
    if (!handle.isOpen() || !meta || abs < 0 || length < 0)
        return std::nullopt;
    // The range is clipped at the torrent's end; a start at or past the end gives 0 bytes.
    const qint64 available = std::min(length, std::max<qint64>(0, meta->total - abs));
    if (available == 0)
        return 0;
    // Only verified bytes leave the file: unverified regions hold zeros or
    // whatever an earlier session left there.
    if (!hasRange(abs, available))
        return std::nullopt;
    return available;
}

std::optional<QByteArray> SessionCore::read(qint64 abs, qint64 length)
{
    const std::optional<qint64> available = readableLength(abs, length);
    if (!available)
        return std::nullopt;
    if (*available == 0)
        return QByteArray();
    return handle.readAt(abs, *available);
}

} // namespace varmel
