#include "engine/torrent_session.h"

#include "engine/magnet.h"
#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/session_announce.h"
#include "engine/session_core.h"
#include "engine/session_thread.h"
#include "engine/sha1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <unordered_set>
#include <cmath>

namespace varmel {

using namespace session_limits;

QByteArray makePeerId()
{
    QByteArray id("-VM0100-");
    auto *random = QRandomGenerator::system();
    while (id.size() < 20)
        id.append(char(random->bounded('0', 'z' + 1)));
    return id;
}

QStringList sessionTrackers(const QStringList &given)
{
    QStringList out = given;
    for (const QString &tracker : publicTrackers())
        if (!out.contains(tracker))
            out.append(tracker);
    return out;
}

// ---------------------------------------------------------------- SessionCore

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
    m_announceReceiver = std::make_shared<AnnounceReceiver>(this);
    lastProgress = now();
    nextUploadAt = now();
    m_uploadTimer = new QTimer(this);
    m_uploadTimer->setSingleShot(true);
    connect(m_uploadTimer, &QTimer::timeout, this, [this] { flushUploads(); });
}

SessionCore::~SessionCore()
{
    m_announceReceiver->detach();
    // Peers are children; make sure none calls back into a half-destroyed core.
    for (PeerConn *peer : peers)
        peer->close();
}

void SessionCore::start()
{
    if (stopped)
        return;
    QDir().mkpath(directory);
    if (!timer && !manualTick) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(int(kTickInterval * 1000));
        connect(timer, &QTimer::timeout, this, [this] { tick(); });
        timer->start();
    }
    announce();
}

void SessionCore::stop()
{
    stopped = true;
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    for (PeerConn *peer : peers) {
        peer->close();
        peer->deleteLater();
    }
    peers.clear();
    m_uploads.clear();
    m_uploadTimer->stop();
    handle.close();
}

void SessionCore::tick()
{
    if (stopped)
        return;
    downRate = smoothedRate(downRate, downloaded - lastDown);
    upRate = smoothedRate(upRate, uploaded - lastUp);
    lastDown = downloaded;
    lastUp = uploaded;

    const Seconds t = now();
    for (auto it = reqTime.begin(); it != reqTime.end();) {
        if (t - it->second > kRequestExpiry) {
            for (PeerConn *peer : peers) {
                peer->inflight.erase(it->first);
                peer->askedAt.erase(it->first);
            }
            hurryAt.erase(it->first);
            it = reqTime.erase(it);
        } else {
            ++it;
        }
    }
    for (PeerConn *peer : peers)
        peer->checkHandshakeDeadline(t);
    std::vector<PeerConn *> kept;
    kept.reserve(peers.size());
    for (PeerConn *peer : peers) {
        if (peer->closed)
            peer->deleteLater();
        else
            kept.push_back(peer);
    }
    peers.swap(kept);
    connectMore();
    dropStalePieces();
    if (!meta) {
        for (std::size_t i = 0; i < peers.size(); ++i)
            requestMetadata(peers[i]);
    }
    for (std::size_t i = 0; i < peers.size(); ++i)
        pump(peers[i]);

    const bool anyConnected = std::any_of(peers.begin(), peers.end(), [](PeerConn *p) { return p->handshaken; });
    const Seconds wait = anyConnected ? kReannounceBusy : kReannounceIdle;
    if (!lastAnnounce || t - *lastAnnounce > wait)
        announce();
    flushUploads();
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
        if (knownAddrs.contains(addr) || knownAddrs.size() >= kMaxKnownAddrs)
            continue;
        knownAddrs.insert(addr);
        pendingAddrs.push_back(addr);
    }
    connectMore();
}

void SessionCore::connectMore()
{
    while (int(peers.size()) < kMaxPeers && !pendingAddrs.empty() && !stopped) {
        const PeerAddr addr = pendingAddrs.front();
        pendingAddrs.pop_front();
        if (addr.port == 0)
            continue;
        auto *peer = new PeerConn(this, addr.host, addr.port);
        peers.push_back(peer);
        peer->start();
    }
}

void SessionCore::announce()
{
    if (announcing || stopped)
        return;
    announcing = true;
    lastAnnounce = now();
    const QStringList targets = trackers.mid(0, kAnnounceTrackers);
    m_announcesRunning = int(targets.size());
    if (targets.isEmpty()) {
        announcing = false;
        return;
    }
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
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!wanted[i])
            continue;
        anyWanted = true;
        if (!have[i]) {
            allVerified = false;
            break;
        }
    }
    s.complete = meta && !wanted.empty() && (!anyWanted || allVerified);
    // The smoothed rate only halves each second: a finished download would
    // go on showing its last speed for half a minute.
    if (s.complete)
        s.downRate = 0;
    s.announced = announced;
    return s;
}

// ------------------------------------------------------------- pieces and data

qint64 SessionCore::pieceSize(qint64 index) const
{
    if (!meta || index < 0 || index >= meta->pieceCount())
        return 0;
    if (index == meta->pieceCount() - 1)
        return meta->total - index * meta->pieceLength;
    return meta->pieceLength;
}

void SessionCore::setMeta(const TorrentMeta &m, bool notify)
{
    meta = m;
    have.assign(std::size_t(m.pieceCount()), false);
    wanted.assign(std::size_t(m.pieceCount()), false);
    haveCount = 0;
    handle.open(directory, m.total);
    if (title.isEmpty() || title.size() == 40)
        title = m.name;
    if (notify && onMetadata) {
        QThreadPool::globalInstance()->start(onMetadata);
    }
}

std::vector<qint64> SessionCore::coveringPieces(int file) const
{
    std::vector<qint64> out;
    const qint64 size = meta->files[file].size;
    if (size < 1)
        return out;
    const qint64 offset = meta->offsets[file];
    for (qint64 p = offset / meta->pieceLength; p <= (offset + size - 1) / meta->pieceLength; ++p)
        out.push_back(p);
    return out;
}

void SessionCore::select(int file, const QList<int> &subtitles)
{
    if (!meta || file < 0 || file >= meta->files.size())
        return;
    streamFile = file;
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
    lastProgress = now();
    for (std::size_t i = 0; i < peers.size(); ++i) {
        PeerConn *peer = peers[i];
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
    if (StreamBuffer::isTailProbe(length, position))
        return;
    const qint64 clamped = std::clamp<qint64>(position, 0, std::max<qint64>(length - 1, 0));
    if (clamped == stream->playhead)
        return;
    stream->playhead = clamped;
    reorder();
    for (std::size_t i = 0; i < peers.size(); ++i)
        pump(peers[i]);
}

void SessionCore::reorder()
{
    order = stream->priorityOrder();
    inWindow.assign(have.size(), false);
    for (qint64 p : stream->windowPieces())
        if (p >= 0 && p < qint64(inWindow.size()))
            inWindow[std::size_t(p)] = true;
}

Seconds SessionCore::hurryDelay(const PeerConn *peer) const
{
    const std::optional<Seconds> median = peer->medianBlockTime();
    if (!median)
        return kHurryMax;
    return std::clamp(*median * kHurryRoundTrips, kHurryMin, kHurryMax);
}

// Whether the outstanding block key, asked of another peer, may be asked of
// this one too: the player waits for it and its peer is overdue.
bool SessionCore::mayHurry(const PeerConn *peer, BlockKey key, Seconds t) const
{
    if (key.piece >= inWindow.size() || !inWindow[key.piece] || peer->inflight.count(key))
        return false;
    const auto due = hurryAt.find(key);
    return due != hurryAt.end() && t >= due->second;
}

bool SessionCore::anyPeerHas(std::uint32_t index) const
{
    return std::any_of(peers.begin(), peers.end(), [index](const PeerConn *peer) {
        return peer->handshaken && !peer->closed && wire::bitIsSet(peer->bits, index);
    });
}

PieceBuf *SessionCore::startPiece(std::uint32_t index)
{
    auto it = pieces.find(index);
    if (it != pieces.end())
        return it->second.get();
    const qint64 size = pieceSize(index);
    auto buf = std::make_unique<PieceBuf>(size);
    assemblyBytes += size;
    return pieces.emplace(index, std::move(buf)).first->second.get();
}

void SessionCore::dropPiece(std::uint32_t index)
{
    auto it = pieces.find(index);
    if (it == pieces.end())
        return;
    assemblyBytes -= it->second->size();
    pieces.erase(it);
}

void SessionCore::pump(PeerConn *peer)
{
    if (!meta || stopped || !stream || !peer->handshaken || peer->choked || peer->closed)
        return;
    // Nothing fetched could be stored.
    if (!handle.isOpen())
        return;
    const Seconds t = now();
    bool reclaimed = false;
    for (qint64 p : order) {
        if (p < 0 || p >= meta->pieceCount())
            continue;
        const auto index = std::uint32_t(p);
        if (!wanted[index] || have[index] || !wire::bitIsSet(peer->bits, index) || verifying.count(index))
            continue;
        const qint64 size = pieceSize(p);
        auto found = pieces.find(index);
        PieceBuf *buf = found == pieces.end() ? nullptr : found->second.get();
        const auto overBound = [&] { return !pieces.empty() && assemblyBytes + size > kMaxAssemblyBytes; };
        if (!buf && !inWindow[index] && overBound()) {
            // Half-done pieces that nobody can finish must not hold the
            // bound for good; look for them once per pump.
            if (reclaimed)
                continue;
            reclaimed = true;
            if (!dropStalePieces() || overBound())
                continue;
        }
        const qint64 blocks = blockCount(size);
        for (qint64 b = 0; b < blocks; ++b) {
            if (buf && buf->hasBlock(b))
                continue;
            if (int(peer->inflight.size()) >= kMaxInflightPerPeer)
                return;
            const BlockKey key{index, std::uint32_t(b)};
            auto req = reqTime.find(key);
            if (req != reqTime.end() && t - req->second < kRequestRetry && !mayHurry(peer, key, t))
                continue;
            if (!buf)
                buf = startPiece(index);
            reqTime[key] = t;
            if (inWindow[index])
                hurryAt[key] = t + hurryDelay(peer);
            peer->inflight.insert(key);
            peer->noteRequest(key, t);
            peer->send(wire::requestMsg(index, std::uint32_t(b * kBlockSize), std::uint32_t(blockLength(size, b))));
        }
    }
}

void SessionCore::forgetRequests(PeerConn *peer)
{
    for (const BlockKey &key : peer->inflight) {
        reqTime.erase(key);
        hurryAt.erase(key);
    }
}

void SessionCore::receiveBlock(PeerConn *peer, std::uint32_t index, std::uint32_t begin, QByteArrayView data)
{
    if (!meta || qint64(index) >= meta->pieceCount())
        return;
    if (begin % kBlockSize != 0)
        return;
    const qint64 size = pieceSize(index);
    const qint64 block = begin / kBlockSize;
    if (block >= blockCount(size) || data.size() != blockLength(size, block))
        return;
    const BlockKey key{index, std::uint32_t(block)};
    if (have[index] || verifying.count(index)) {
        // A late copy of a block of a piece that is already in: only the
        // peer's request slot is freed, so it does not sit idle until expiry.
        peer->noteArrival(key, now());
        if (peer->inflight.erase(key) > 0) {
            reqTime.erase(key);
            pump(peer);
        }
        return;
    }
    // Only blocks we asked for are taken: a peer must not make the session
    // hold buffers for pieces of its choosing.
    const bool solicited = peer->inflight.count(key) > 0 || reqTime.count(key) > 0;
    if (!solicited)
        return;
    reqTime.erase(key);
    hurryAt.erase(key);
    peer->inflight.erase(key);
    peer->noteArrival(key, now());
    PieceBuf *buf = startPiece(index);
    if (!buf->addBlock(block, data)) {
        pump(peer);
        return;
    }
    downloaded += data.size();
    lastProgress = now();
    if (buf->complete()) {
        auto it = pieces.find(index);
        std::unique_ptr<PieceBuf> owned = std::move(it->second);
        pieces.erase(it);
        assemblyBytes -= owned->size();
        pieceComplete(index, std::move(owned));
    }
    if (!peer->closed)
        pump(peer);
}

namespace {

QThreadPool *diskPool();

// The end of the application waits for the pieces under way: exit() would
// otherwise tear OpenSSL down under a thread still hashing (a crash) and end
// a write half-way.
void finishDiskWork()
{
    diskPool()->waitForDone();
}

// Shared by every session: hashing and writing a piece takes a few
// milliseconds, and a write may outlive its session (its file stays open
// until then). Runs until the application object goes.
QThreadPool *diskPool()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setObjectName(QStringLiteral("torrent.disk"));
        threads->setMaxThreadCount(kDiskThreads);
        qAddPostRoutine(finishDiskWork);
        return threads;
    }();
    return pool;
}

// Verified means stored: readers and uploads read it back from the file.
bool storePiece(const PayloadFile &file, qint64 offset, const QByteArray &data, const QByteArray &expected)
{
    return sha1(data) == expected && file.writeAt(offset, data);
}

} // namespace

void SessionCore::pieceComplete(std::uint32_t index, std::unique_ptr<PieceBuf> buf)
{
    const qint64 offset = qint64(index) * meta->pieceLength;
    const QByteArray expected = meta->hashes[index];
    if (!asyncDisk) {
        finishPiece(index, storePiece(handle, offset, buf->data(), expected));
        return;
    }
    verifying.insert(index);
    diskPool()->start([file = handle, offset, data = buf->data(), expected, index, receiver = m_announceReceiver] {
        const bool stored = storePiece(file, offset, data, expected);
        receiver->post([receiver, index, stored] {
            if (auto *core = static_cast<SessionCore *>(receiver->target()))
                core->finishPiece(index, stored);
        });
    });
}

void SessionCore::finishPiece(std::uint32_t index, bool stored)
{
    const bool wasVerifying = verifying.erase(index) > 0;
    if (stopped || have[index])
        return;
    if (!stored) {
        // Its blocks are wanted again; the peer that sent the last one gets
        // asked at once when it ran inline, the others now.
        if (wasVerifying)
            for (std::size_t i = 0; i < peers.size(); ++i)
                pump(peers[i]);
        return;
    }
    have[index] = true;
    ++haveCount;
    // Copies of its blocks still asked of other peers are not needed: free
    // their request slots now rather than at expiry.
    std::erase_if(reqTime, [index](const auto &entry) { return entry.first.piece == index; });
    std::erase_if(hurryAt, [index](const auto &entry) { return entry.first.piece == index; });
    for (PeerConn *peer : peers) {
        std::erase_if(peer->inflight, [index](const BlockKey &key) { return key.piece == index; });
        std::erase_if(peer->askedAt, [index](const auto &entry) { return entry.first.piece == index; });
    }
    const QByteArray announcement = wire::haveMsg(index);
    for (PeerConn *peer : peers)
        if (peer->handshaken && !peer->closed)
            peer->send(announcement);
    if (facade)
        facade->emitPieceVerified();
}

bool SessionCore::dropStalePieces()
{
    // A buffer nobody is filling any more only holds memory: its piece is no
    // longer wanted, was never started, or no connected peer has it (the
    // peers that started it left). Its blocks are fetched again if needed.
    std::unordered_set<std::uint32_t> outstanding;
    for (const auto &[key, when] : reqTime)
        outstanding.insert(key.piece);
    std::vector<std::uint32_t> stale;
    for (const auto &[index, buf] : pieces)
        if (!outstanding.count(index) && (!wanted[index] || buf->count() == 0 || !anyPeerHas(index)))
            stale.push_back(index);
    for (std::uint32_t index : stale)
        dropPiece(index);
    return !stale.empty();
}

void SessionCore::requestMetadata(PeerConn *peer)
{
    if (meta || peer->utMetadata == 0 || peer->metadataBad || peer->closed)
        return;
    if (metaSize == 0) {
        if (peer->metadataSize < 1 || peer->metadataSize > kMaxMetadataSize)
            return;
        metaSize = peer->metadataSize;
    }
    const qint64 n = (metaSize + wire::kMetadataPieceSize - 1) / wire::kMetadataPieceSize;
    const Seconds t = now();
    for (qint64 i = 0; i < n; ++i) {
        if (metaPieces.count(i))
            continue;
        auto asked = metaRequested.find(i);
        if (asked != metaRequested.end() && !(t - asked->second > kMetadataRetry))
            continue;
        metaRequested[i] = t;
        peer->send(wire::metadataRequestMsg(peer->utMetadata, i));
        return;
    }
}

void SessionCore::receiveMetadataPiece(PeerConn *peer, qint64 piece, QByteArrayView data)
{
    if (meta || metaSize < 1 || peer->metadataBad)
        return;
    const qint64 n = (metaSize + wire::kMetadataPieceSize - 1) / wire::kMetadataPieceSize;
    // Only pieces of the set, of at most one piece's size, are stored.
    if (piece < 0 || piece >= n || data.size() > wire::kMetadataPieceSize)
        return;
    metaPieces[piece] = data.toByteArray();
    metaSources[piece] = peer;
    if (qint64(metaPieces.size()) != n)
        return;
    QByteArray candidate;
    candidate.reserve(qsizetype(metaSize));
    for (const auto &[index, bytes] : metaPieces)
        candidate.append(bytes);
    std::optional<TorrentMeta> parsed;
    if (candidate.size() == metaSize && sha1(candidate) == infoHash)
        parsed = TorrentMeta::parse(candidate);
    if (!parsed) {
        discardMetadataSet();
        return;
    }
    metaPieces.clear();
    metaSources.clear();
    metaRequested.clear();
    setMeta(*parsed, true);
    sendInterestedToAll();
}

void SessionCore::discardMetadataSet()
{
    // The size goes too, so that a peer that lied about it cannot hold up
    // the honest ones; the peers that supplied the failed set are not asked
    // again unless no other peer is left.
    for (const auto &[index, source] : metaSources)
        if (source)
            source->metadataBad = true;
    metaPieces.clear();
    metaSources.clear();
    metaRequested.clear();
    metaSize = 0;
    const bool anyUsable = std::any_of(peers.begin(), peers.end(), [](PeerConn *p) {
        return !p->closed && p->utMetadata != 0 && !p->metadataBad;
    });
    if (!anyUsable)
        for (PeerConn *p : peers)
            p->metadataBad = false;
}

void SessionCore::sendInterestedToAll()
{
    for (PeerConn *peer : peers) {
        if (peer->handshaken && !peer->sentInterested) {
            peer->sentInterested = true;
            peer->msg(wire::Interested);
        }
    }
}

void SessionCore::serve(PeerConn *peer, std::uint32_t index, std::uint32_t begin, std::uint32_t length)
{
    if (!uploadEnabled || !meta || qint64(index) >= meta->pieceCount() || !have[index])
        return;
    if (length < 1 || length > kMaxServeLength || qint64(begin) + qint64(length) > pieceSize(index))
        return;
    if (!handle.isOpen())
        return;
    if (peer->queuedUploadBytes + peer->unsentBytes() + length > kMaxQueuedUploadBytesPerPeer)
        return;
    const qint64 rate = uploadLimit ? uploadLimit() : 0;
    const Seconds t = now();
    const Seconds sendAt = std::max(nextUploadAt, t);
    if (rate >= 1) {
        if (sendAt - t > kMaxUploadQueueAhead)
            return;
        nextUploadAt = sendAt + double(length) / double(rate);
    }
    const auto bytes = handle.readAt(qint64(index) * meta->pieceLength + begin, length);
    if (!bytes || bytes->size() < qsizetype(length))
        return;
    QByteArray message = wire::pieceMsg(index, begin, *bytes);
    if (t < sendAt) {
        peer->queuedUploadBytes += length;
        m_uploads.push_back({sendAt, peer, std::move(message), qint64(length)});
        armUploadTimer();
        return;
    }
    peer->send(message);
    uploaded += length;
}

void SessionCore::flushUploads()
{
    const Seconds t = now();
    while (!m_uploads.empty() && m_uploads.front().at <= t) {
        PendingSend item = std::move(m_uploads.front());
        m_uploads.pop_front();
        if (!item.peer)
            continue;
        item.peer->queuedUploadBytes -= item.length;
        if (stopped || item.peer->closed)
            continue;
        item.peer->send(item.message);
        uploaded += item.length;
    }
    armUploadTimer();
}

void SessionCore::armUploadTimer()
{
    if (m_uploads.empty()) {
        m_uploadTimer->stop();
        return;
    }
    const Seconds wait = std::max<Seconds>(0, m_uploads.front().at - now());
    m_uploadTimer->start(int(std::ceil(wait * 1000)));
}

std::optional<QByteArray> SessionCore::haveBitfieldBytes() const
{
    if (!meta || haveCount == 0)
        return std::nullopt;
    return wire::bitfieldBytes(have);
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
    const qint64 first = abs / meta->pieceLength;
    // abs + length - 1 cannot overflow for the callers' non-negative ranges
    // inside a file; guard anyway.
    if (length - 1 > std::numeric_limits<qint64>::max() - abs)
        return false;
    const qint64 last = (abs + length - 1) / meta->pieceLength;
    if (last >= meta->pieceCount())
        return false;
    for (qint64 p = first; p <= last; ++p)
        if (!have[std::size_t(p)])
            return false;
    return true;
}

std::optional<qint64> SessionCore::readableLength(qint64 abs, qint64 length) const
{
    if (!handle.isOpen() || !meta || abs < 0 || length < 0)
        return std::nullopt;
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

// -------------------------------------------------------------- TorrentSession

TorrentSession::TorrentSession(const QByteArray &infoHash, const QStringList &trackers, const QString &title,
                               const QString &directory, const std::optional<TorrentMeta> &meta,
                               SessionOptions options)
    : m_infoHash(infoHash)
    , m_hex(QString::fromLatin1(infoHash.toHex()))
    , m_peerID(makePeerId())
    , m_trackers(sessionTrackers(trackers))
    , m_directory(directory)
    , m_thread(std::make_unique<SessionThread>())
{
    static const int registered = qRegisterMetaType<SessionSnapshot>();
    Q_UNUSED(registered);
    auto clock = options.clock ? options.clock : defaultSessionClock();
    m_core = m_thread->call([&] {
        SessionCore::Params params{m_infoHash, m_peerID, m_directory, m_trackers, title, clock, options.manualTick};
        auto *core = new SessionCore(this, std::move(params), m_thread->context());
        core->asyncDisk = true;
        if (meta)
            core->setMeta(*meta, false);
        return core;
    });
}

TorrentSession::~TorrentSession()
{
    // The core and everything on the thread go with the thread's context.
    m_thread.reset();
}

void TorrentSession::setOnTick(std::function<void(const SessionSnapshot &)> onTick)
{
    m_thread->call([&] { m_onTick = std::move(onTick); });
}

void TorrentSession::setUploadLimit(std::function<qint64()> uploadLimit)
{
    m_thread->call([&] { m_core->uploadLimit = std::move(uploadLimit); });
}

void TorrentSession::setOnMetadata(std::function<void()> onMetadata)
{
    m_thread->call([&] { m_core->onMetadata = std::move(onMetadata); });
}

void TorrentSession::emitPieceVerified()
{
    Q_EMIT pieceVerified();
}

void TorrentSession::emitTicked(const SessionSnapshot &snapshot)
{
    Q_EMIT ticked(snapshot);
    if (m_onTick) {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [onTick = m_onTick, snapshot] { onTick(snapshot); }, Qt::QueuedConnection);
    }
}

void TorrentSession::start()
{
    SessionCore *core = m_core;
    m_thread->post([core] { core->start(); });
}

void TorrentSession::addPeers(const QList<PeerAddr> &addrs)
{
    SessionCore *core = m_core;
    m_thread->post([core, addrs] { core->addPeers(addrs); });
}

void TorrentSession::setPlayhead(qint64 position)
{
    SessionCore *core = m_core;
    m_thread->post([core, position] { core->setPlayhead(position); });
}

SessionSnapshot TorrentSession::snapshot() const
{
    return m_thread->call([this] { return m_core->takeSnapshot(); });
}

QList<TorrentFileEntry> TorrentSession::files() const
{
    return m_thread->call([this] { return m_core->meta ? m_core->meta->files : QList<TorrentFileEntry>(); });
}

bool TorrentSession::isStopped() const
{
    return m_thread->call([this] { return m_core->stopped; });
}

void TorrentSession::select(int file, const QList<int> &subtitles)
{
    m_thread->call([&] { m_core->select(file, subtitles); });
}

void TorrentSession::stop(bool deleteData)
{
    m_thread->call([this] { m_core->stop(); });
    if (deleteData)
        QDir(m_directory).removeRecursively();
}

std::optional<FileSpan> TorrentSession::fileRange(int file) const
{
    return m_thread->call([&] { return m_core->fileRange(file); });
}

bool TorrentSession::hasRange(qint64 abs, qint64 length) const
{
    return m_thread->call([&] { return m_core->hasRange(abs, length); });
}

std::optional<QByteArray> TorrentSession::read(qint64 abs, qint64 length) const
{
    // Only the check hops; the bytes are read here, so a reader never holds
    // the session thread for the length of a read.
    struct Plan
    {
        PayloadFile file;
        qint64 available = 0;
    };
    const std::optional<Plan> plan = m_thread->call([&]() -> std::optional<Plan> {
        const std::optional<qint64> available = m_core->readableLength(abs, length);
        if (!available)
            return std::nullopt;
        return Plan{m_core->handle, *available};
    });
    if (!plan)
        return std::nullopt;
    if (plan->available == 0)
        return QByteArray();
    return plan->file.readAt(abs, plan->available);
}

bool TorrentSession::extract(int file, const QString &destination) const
{
    const std::optional<FileSpan> span = fileRange(file);
    if (!span)
        return false;
    if (!hasRange(span->offset, span->length > 0 ? span->length : 1))
        return false;
    if (span->length > kMaxExtractBytes)
        return false;
    const std::optional<QByteArray> bytes = read(span->offset, span->length);
    // A short read would write a truncated file and call it a success.
    if (!bytes || bytes->size() != span->length)
        return false;
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(*bytes) != bytes->size())
        return false;
    return out.commit();
}

void TorrentSession::tickNow()
{
    m_thread->call([this] { m_core->tick(); });
}

void TorrentSession::shutdown()
{
    if (m_thread->isJoined())
        return;
    // Stopped first: no timer, socket or paced upload is left to run once the
    // core belongs to no thread.
    m_thread->call([this] { m_core->stop(); });
    m_thread->join();
}

bool TorrentSession::isShutDown() const
{
    return m_thread->isJoined();
}

} // namespace varmel
