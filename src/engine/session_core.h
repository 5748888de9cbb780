#pragma once

#include "engine/payload_file.h"
#include "engine/session_announce.h"
#include "engine/peer_addr.h"
#include "engine/piece_buf.h"
#include "engine/session_clock.h"
#include "engine/smart_ban.h"
#include "engine/stream_buffer.h"
#include "engine/info_dict.h"
#include "engine/torrent_session.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QTimer;

namespace varmel {

class PeerConn;

// Limits of a session, each with the reason it exists.
namespace session_limits {
inline constexpr int kMaxPeers = 45;
// Addresses come from trackers and callers; a tracker handing out new ones on
// every announce must not grow the session without end.
inline constexpr int kMaxKnownAddrs = 20000;
// Blocks kept outstanding at one peer: enough for kRequestQueueSeconds of its
// measured rate, so that the round trip never idles a fast peer; at least the
// lower bound (a peer whose rate is not known yet), at most the upper one
// or what the peer said it takes ("reqq"; a peer that said nothing is taken
// to take kDefaultPeerRequests, as libtorrent assumes). A peer drops what
// goes beyond its own queue, without a word unless it speaks the Fast
// extension, and the block then waits for its expiry: no request path ever
// asks past that room.
inline constexpr int kMinRequestQueue = 16;
inline constexpr int kMaxRequestQueue = 500;
inline constexpr int kDefaultPeerRequests = 250;
inline constexpr Seconds kRequestQueueSeconds = 2.0;
// Transmission sends on its bandwidth pulse (every half second) and a
// rate-limited libtorrent on its limiter's tick: each burst holds at most
// what was asked of the peer before it, so a queue of one burst measures the
// rate it allows and never grows. A peer that delivered, within the last
// kPipeWindow, at least kPipeBurstShare of its short queue (half a second of
// its rate) sends in bursts; whatever its queue is cut to, it keeps
// kPipeBursts times that burst: a peer that answers a whole queue at once is
// asked twice as much for its next burst (a slow start that doubles per
// burst). A peer that sends smoothly keeps the queues its rate gives.
inline constexpr Seconds kPipeWindow = 0.25;
inline constexpr double kPipeBurstShare = 0.75;
inline constexpr int kPipeBursts = 2;
// Near the playhead (the opening window and the tail) a peer's queue holds
// about this much of its rate instead, at least the lower bound: a block the
// player waits for never sits behind seconds of blocks it does not.
inline constexpr Seconds kUrgentQueueSeconds = 0.5;
// ...at least this many blocks once the peer's rate is known (before, the
// lower bound above): a slow peer must not sit on the window's last blocks.
inline constexpr int kMinUrgentQueue = 4;
// A queue is refilled once this share of it (1/32) is free: every block at
// the lower bound, every 15 at the upper one.
inline constexpr int kRefillBatchDivisor = 32;
// A peer that closed the connection is tried again after 1, 2, 4 and 8
// seconds (libtorrent drops connections in its first moment, a seeder may
// start after us), then given up; data received from it starts the count
// over.
inline constexpr int kMaxReconnects = 4;
// Idle piece buffers a session keeps for reuse, in bytes.
inline constexpr qint64 kPooledBufferBytes = 16 * 1024 * 1024;
inline constexpr Seconds kFirstReconnectDelay = 1.0;
inline constexpr Seconds kTickInterval = 1.0;
inline constexpr Seconds kRequestRetry = 15.0;   // a block outstanding this long may be asked again
inline constexpr Seconds kRequestExpiry = 20.0;  // and is forgotten at the tick after this
// Requests a choke took back stop taking room at the peer this long after
// it (see PeerConn::takenBack).
inline constexpr Seconds kTakenBackHold = 1.0;
inline constexpr Seconds kReannounceIdle = 25.0; // no peer connected
inline constexpr Seconds kReannounceBusy = 120.0;
inline constexpr Seconds kMetadataRetry = 8.0;
inline constexpr int kAnnounceTrackers = 8;
inline constexpr quint16 kAnnouncePort = 6881;
// Metadata of 8 MiB or more is refused.
inline constexpr qint64 kMaxMetadataSize = 8388607;
inline constexpr qint64 kMaxServeLength = 32768;
// Threads that hash and write complete pieces, for all sessions together.
inline constexpr int kDiskThreads = 2;
// Requests of one peer waiting for their blocks, at most: we name it as our
// "reqq" in the extended handshake, and a peer that asks past it is dropped
// for the excess (without the Fast extension there is no reject to send), as
// libtorrent does past its own. libtorrent keeps up to 500 requests at a
// peer it downloads from quickly; a waiting request costs its 12 bytes, not
// its block.
inline constexpr int kMaxHeldUploadRequests = 500;
// A peer's blocks are read and handed to its socket only while less than
// this waits there unsent: the kernel's send buffer keeps the link busy,
// and a peer that asks and does not read holds no more of our memory.
inline constexpr qint64 kUploadSocketMark = 512 * 1024;
// Under an upload limit the pacing catches up on at most this much time it
// fell behind (a late timer, a busy thread): an idle link saves no burst
// beyond it.
inline constexpr Seconds kUploadPaceSlack = 0.2;
// Pieces in assembly are held in memory; new pieces are started only while
// the buffers stay below this (one piece is always allowed). The pieces the
// player waits for (opening window and tail) start regardless: they are few,
// and a bound full of pieces of lower priority must not hold them back.
inline constexpr qint64 kMaxAssemblyBytes = 32 * 1024 * 1024;
// A block the player waits for that has been outstanding this many times its
// peer's median block time may be asked of a second peer as well; never
// sooner than the lower bound (a fast peer's jitter), never later than the
// upper one. Until then it costs the link nothing twice.
inline constexpr double kHurryRoundTrips = 4.0;
inline constexpr Seconds kHurryMin = 0.5;
inline constexpr Seconds kHurryMax = 2.0;
// A peer that has not delivered a block yet: its window blocks may be asked
// of another peer this long after they were asked of it, and once it has
// left a request unanswered this long it gets no more window blocks while
// others can be asked, until it delivers one (a silent peer must not hold
// the opening).
inline constexpr Seconds kHurryUnproven = 0.25;
// When the playhead jumps, the first piece at the new position is split
// across the peers that deliver at least this share of the fastest one's
// rate, in shares after their rates...
inline constexpr double kHeadPieceRateShare = 0.25;
// ...and the last blocks of each share are asked of the next of those peers
// too, so that one slow share does not hold the piece.
inline constexpr int kHeadPieceDuplicates = 2;
// Once every block of the window is asked of someone, a peer this many times
// as fast as the one holding a window block is asked for it too: the slow
// peer's few blocks otherwise hold the window until they are overdue.
inline constexpr double kEndGameSpeedup = 2.0;
} // namespace session_limits

// Each second a rate moves halfway from its old value to the last second's
// byte count.
inline double smoothedRate(double rate, qint64 bytesThisSecond)
{
    return double(bytesThisSecond) / 2 + rate * 0.5;
}

// The number of blocks to keep outstanding at a peer that delivers rate bytes
// per second; peerLimit is what it said it takes (0: nothing said).
int requestQueueFor(double rate, qint64 peerLimit);

// The requests a peer that said it takes peerLimit (0: nothing said) holds
// at most.
qint64 peerRoom(qint64 peerLimit);

// The most blocks a peer that said it takes peerLimit (0: nothing said) is
// asked to hold at once: its room, within our own deepest queue.
int peerRequestLimit(qint64 peerLimit);

// The blocks a peer's queue holds at least so that its pipe stays full: it
// delivered recentBlocks in the last kPipeWindow, and its queue near the
// playhead after its rate is urgentQueue. Never beyond peerLimit; 0 for a
// peer that does not send in bursts.
int pipeQueueFor(int recentBlocks, int urgentQueue, qint64 peerLimit);

// The number of blocks a peer that delivers rate bytes per second may have
// outstanding when it is asked for a block near the playhead; queue is its
// whole queue (requestQueueFor), which this never exceeds.
int urgentQueueFor(double rate, int queue);

// Whether a peer that delivers rate bytes per second is to be asked, at the
// end of the window, for a block outstanding at one that delivers holderRate:
// it is much the faster (an unmeasured peer is neither).
bool outpaces(double rate, double holderRate);

// Whether moving the playhead from one byte position to another leaves the
// opening window of the old one: a seek, not the player reading on. Pieces
// of pieceLength bytes, positions relative to a file at fileOffset.
bool leavesWindow(qint64 fileOffset, qint64 pieceLength, qint64 from, qint64 to);

// How many of a piece's blocks each peer is asked for when the piece is
// split across peers of the given rates (bytes per second, fastest first):
// shares after the rates, equal when no rate is known; the blocks left by
// rounding down go one each to the largest remainders (the faster peer
// first among equal ones), so with fewer blocks than peers the first ones
// get one each. They add up to blocks.
std::vector<int> splitBlocks(int blocks, const std::vector<double> &rates);

// The metadata size to fetch, from the sizes the peers that may be asked
// announced (one entry per peer, in their order): the size most of them
// announced; the current one as long as no other size has more (pieces of it
// may be in); among other sizes with as many, the first. The current one when
// the list is empty; 0 means none.
qint64 chooseMetadataSize(const std::vector<qint64> &announced, qint64 current);

// How long to wait before the given failed attempt (1 for the first) to reach
// a peer again; nothing once it is given up.
std::optional<Seconds> reconnectDelay(int failures);

// The state of one session and everything that changes it. Lives on the
// session thread; TorrentSession reaches it only through hops.
class SessionCore : public QObject
{
public:
    struct Params
    {
        QByteArray infoHash;
        QByteArray peerID;
        QString directory;
        QStringList trackers;
        QString title;
        std::shared_ptr<SessionClock> clock;
        bool manualTick = false;
    };
    // facade may be null (tests drive a core directly on their own thread).
    SessionCore(TorrentSession *facade, Params params, QObject *parent = nullptr);
    ~SessionCore() override;

    Seconds now() const { return clock->now(); }

    // Lifecycle.
    void start();
    void stop();
    void tick();
    void addPeers(const QList<PeerAddr> &addrs);
    void connectMore();
    void announce();
    void applyTrackerResult(const QList<PeerAddr> &peersFound, std::optional<qint64> seeders);
    SessionSnapshot takeSnapshot() const;

    // Pieces and data.
    void setMeta(const TorrentMeta &m, bool notify);
    void select(int file, const QList<int> &subtitles);
    void setPlayhead(qint64 position);
    void pump(PeerConn *peer);
    void receiveBlock(PeerConn *peer, std::uint32_t index, std::uint32_t begin, QByteArrayView data);
    void receiveMetadataPiece(PeerConn *peer, qint64 piece, QByteArrayView data);
    // A request of a peer we unchoked: held in its queue and answered in
    // turn (dropped when it cannot be served or the queue is full).
    void serve(PeerConn *peer, std::uint32_t index, std::uint32_t begin, std::uint32_t length);
    // The peer took back a request: it is not sent if it still waits.
    void cancelServe(PeerConn *peer, std::uint32_t index, std::uint32_t begin, std::uint32_t length);
    // Sends what the peer's waiting requests may send now: called as one
    // arrives and whenever its socket hands bytes to the kernel.
    void uploadRoom(PeerConn *peer);
    // The peer said it is interested in our pieces.
    void peerInterested(PeerConn *peer);
    void requestMetadata(PeerConn *peer);
    // The peer rejected our request for a metadata piece.
    void metadataRejected(PeerConn *peer, qint64 piece);
    std::optional<QByteArray> haveBitfieldBytes() const;
    std::optional<FileSpan> fileRange(int file) const;
    bool hasRange(qint64 abs, qint64 length) const;
    std::optional<QByteArray> read(qint64 abs, qint64 length);
    // How many bytes from abs a read may return (all verified, file open);
    // nothing when it must fail.
    std::optional<qint64> readableLength(qint64 abs, qint64 length) const;

    // Called by a closing peer: its blocks may be asked of others at once.
    void forgetRequests(PeerConn *peer);
    // Called when a peer chokes us: its requests are given up (kept against
    // its room while it may still hold them) and its queue starts small again.
    void peerChoked(PeerConn *peer);
    // The peer said how many requests it takes (before, what it said until
    // now; 0: nothing): its queue fits from now on, and the requests beyond
    // a room it lowered are taken as dropped.
    void peerLimitKnown(PeerConn *peer, qint64 before);
    // Ends the holds of requests a choke took back that are due at now;
    // the peers they held room at are asked again at once.
    void endDueHolds();
    // When the earliest hold ends; nothing while no request is held.
    std::optional<Seconds> nextHoldEnd() const;
    // Measures each peer's rate over the last second and sizes its queue.
    void sizeRequestQueues();
    // The stretch of verified bytes from abs, at most length long (0 when
    // the byte at abs is not verified).
    qint64 verifiedLength(qint64 abs, qint64 length) const;

    TorrentSession *const facade;
    const QByteArray infoHash;
    const QByteArray peerID;
    const QString directory;
    const QStringList trackers;
    const std::shared_ptr<SessionClock> clock;
    const bool manualTick;

    QString title;
    std::function<qint64()> uploadLimit = [] { return qint64(0); };
    std::function<void()> onMetadata;
    bool uploadEnabled = true;
    // Complete pieces are hashed and written on the engine's disk threads,
    // so that the session thread keeps reading from its peers; otherwise
    // (tests that drive a core directly) at once.
    bool asyncDisk = false;

    std::optional<TorrentMeta> meta;
    std::vector<bool> have;
    std::vector<bool> wanted;
    qint64 haveCount = 0;
    std::optional<StreamBuffer> stream;
    int streamFile = -1;
    std::vector<qint64> order;
    std::vector<bool> inWindow; // per piece: in the opening window or the tail
    std::size_t windowEnd = 0;  // the position in order after its last window piece
    // Beyond the window, the pieces of order before this position are in,
    // being verified, or have every block in their buffer or asked of a
    // peer: a pump starts after them. Anything that gives a block up (an
    // expiry, a cancel, a closed peer, a failed piece) sets it back.
    std::size_t askedThrough = 0;
    // The same within the window, for the pumps that copy nothing (no block
    // is overdue, no share of the seek's piece).
    std::size_t windowAskedThrough = 0;
    // From a selection or a seek until the pieces of the window it made are
    // first in: the player waits, and peers get only a few blocks beyond the
    // window while a window piece they have is missing. Reading on, the next
    // window piece is always missing at the frontier: a peer beside a faster
    // one would be held to those few blocks for the whole read. Empty once
    // they are in.
    std::vector<qint64> windowToFill;
    std::unordered_map<std::uint32_t, std::unique_ptr<PieceBuf>> pieces;
    // Complete pieces being hashed and written: not asked for again meanwhile.
    std::unordered_set<std::uint32_t> verifying;
    qint64 assemblyBytes = 0;
    std::unordered_map<BlockKey, Seconds, BlockKeyHash> reqTime;
    // The peers each outstanding block is asked of (one, two at most three).
    std::unordered_map<BlockKey, std::vector<PeerConn *>, BlockKeyHash> askedOf;
    // Outstanding blocks of window pieces: when they may be asked of another
    // peer too.
    std::unordered_map<BlockKey, Seconds, BlockKeyHash> hurryAt;
    // No entry of hurryAt is due before this (it may be later).
    Seconds earliestHurry = 0;
    // The first piece at the position of the last seek, until it is in.
    std::optional<std::uint32_t> seekPiece;
    std::vector<PeerConn *> peers;
    std::deque<PeerAddr> pendingAddrs;
    QSet<PeerAddr> knownAddrs;
    // Addresses whose connection closed, waiting for their next attempt.
    struct Reconnect
    {
        int failures = 0;
        Seconds at = 0;
    };
    QHash<PeerAddr, Reconnect> reconnects;
    // Failed attempts of addresses not waiting at the moment (connected or
    // queued), kept so that back-off grows across attempts.
    QHash<PeerAddr, int> failures;
    PieceBufferPool bufferPool;
    // Peers blamed for pieces that failed their hash, and the ones banned.
    SmartBan smartBan;
    // The error of the first piece that could not be written (a full disk):
    // nothing more is asked for from then on; 0 while writes succeed.
    int writeError = 0;
    bool metadataMismatch = false; // a whole metadata set matched neither hash
    PayloadFile handle;
    QTimer *timer = nullptr;
    bool stopped = false;
    qint64 downloaded = 0;
    qint64 uploaded = 0;
    qint64 lastDown = 0;
    qint64 lastUp = 0;
    double downRate = 0;
    double upRate = 0;
    Seconds lastProgress = 0;
    std::optional<qint64> trackerSeeders;
    std::optional<Seconds> lastAnnounce; // absent: the distant past
    bool announcing = false;
    bool announced = false;
    qint64 metaSize = 0;
    std::map<qint64, QByteArray> metaPieces;
    std::map<qint64, QPointer<PeerConn>> metaSources;
    std::map<qint64, Seconds> metaRequested;
    Seconds nextUploadAt = 0;

private:
    qint64 pieceSize(qint64 index) const;
    std::vector<qint64> coveringPieces(int file) const;
    void reorder();
    bool mayHurry(const PeerConn *peer, BlockKey key, Seconds t) const;
    // Whether any outstanding window block may be asked of a second peer at t.
    bool hurryDue(Seconds t);
    // Whether another peer with blocks outstanding is much slower than this
    // one: the end game may copy from it.
    bool outpacesAnother(const PeerConn *peer) const;
    // What one pump of a peer carries from piece to piece.
    struct PumpPass
    {
        Seconds t = 0;
        // Blocks beyond the window fill a queue this deep: a few while the
        // window fills and a window piece the peer has is missing (copies of
        // window blocks would queue behind them, and a seek waits for what
        // the peer has read ahead of them), else the deep queue.
        int farQueue = 0;
        int deepQueue = 0;
        int urgentQueue = 0;
        bool silent = false;
        int seekCopies = 0;
        bool reclaimed = false;
        // Only window blocks outstanding at another peer are asked (the end game).
        bool endGame = false;
        // Set by askPiece: every block of the piece is in or asked of someone
        // (whichever peer pumps).
        bool pieceAsked = false;
    };
    // Asks the peer for the blocks of piece p the pass allows; false when
    // nothing further down the order may be asked.
    bool askPiece(PeerConn *peer, qint64 p, PumpPass &pass);
    // Whether a window block outstanding at one other peer, a much slower
    // one, may be asked of this peer too.
    bool mayEndGameCopy(const PeerConn *peer, BlockKey key) const;
    Seconds hurryDelay(const PeerConn *peer) const;
    // A peer that has left a request unanswered kHurryUnproven and never
    // delivered a block.
    bool seemsSilent(const PeerConn *peer, Seconds t) const;
    // Whether a peer other than this one, not silent, can be asked for the piece.
    bool othersServe(const PeerConn *peer, std::uint32_t index, Seconds t) const;
    void requestBlock(PeerConn *peer, BlockKey key, qint64 pieceSize, Seconds t);
    // After a seek: cancels the requests for pieces outside the new window,
    // then splits the first missing piece at the new position across the
    // fastest peers, ahead of everything else they are asked for.
    void cancelFarRequests();
    void requestHeadPiece();
    // How many blocks of the piece a seek waits for, each outstanding at one
    // other peer, this peer may be asked for too: none while its own share
    // is out, else what its urgent queue has room for.
    int seekCopyBudget(const PeerConn *peer, int urgentQueue) const;
    // The number of peers a block is outstanding at.
    int holders(BlockKey key) const;
    // Every change to a peer's outstanding blocks goes through these, so that
    // who holds a block is known without asking every peer.
    void addAsk(PeerConn *peer, BlockKey key);
    bool dropAsk(PeerConn *peer, BlockKey key);
    void dropAllAsks(PeerConn *peer);
    // Every peer the block is asked of gives it up (its slot and its ask
    // time); returns who they were.
    std::vector<PeerConn *> dropHolders(BlockKey key);
    // Takes the peer off the block's holders.
    void unlistHolder(PeerConn *peer, BlockKey key);
    // A block was given up or the order changed: the pumps walk the order
    // from its start again.
    void rewindPumps() { askedThrough = windowAskedThrough = 0; }
    // How many blocks the peer may have outstanding: beyond the window, and
    // near the playhead; both within what it takes.
    int deepQueue(PeerConn *peer, Seconds t) const;
    int urgentQueue(PeerConn *peer, Seconds t) const;
    // How many more blocks the peer may be asked for in a queue this deep.
    // The queue counts what it was asked since its last choke; requests it
    // may still hold from before count only against the room it said it
    // takes: an unchoke is answered at once, and the first block it sends
    // after it tells whether it dropped them.
    int roomAt(const PeerConn *peer, int queue) const;
    // Drops the peer's holds that are due at t; whether any was.
    bool dropDueHolds(PeerConn *peer, Seconds t);
    void armHoldTimer();
    // A selection or a seek: the window it makes is to be filled first.
    void startWindowFill();
    // Ends the filling once every piece of that window is in or no longer
    // in the window (the player moved past it).
    void checkWindowFilled();
    // The seek's piece is in (or the playhead moved on): the peers that had
    // a share of it go on with the rest.
    void endSeekPiece();
    bool anyPeerHas(std::uint32_t index) const;
    // Whether the peer is to leave the piece to others: it sent blocks of a
    // failed attempt at it, and a peer that did not can be asked instead.
    bool leaveToOthers(const PeerConn *peer, std::uint32_t index) const;
    PieceBuf *startPiece(std::uint32_t index);
    void dropPiece(std::uint32_t index);
    void pieceComplete(std::uint32_t index, std::unique_ptr<PieceBuf> buf);
    enum class PieceOutcome { stored, corrupt, unwritten };
    void finishPiece(std::uint32_t index, PieceOutcome outcome, int error, QByteArray buffer,
                     std::vector<std::uint32_t> sources);
    // What the blocks of a finished piece tell about the peers that sent
    // them; bans those found at fault.
    void judgePiece(std::uint32_t index, bool passed, const QByteArray &data, const std::vector<std::uint32_t> &sources);
    void ban(std::uint32_t source);
    // A write failed: nothing more is fetched; what is verified stays.
    void stopFetching(int error);
    void releasePieces();
    void scheduleReconnect(const PeerConn *peer);
    void queueDueReconnects();
    bool metadataMatches(const QByteArray &candidate) const;
    void discardMetadataSet();
    // Whether the peer may be asked for metadata at all, and whether it
    // answers (no request of it older than the retry time).
    bool mayAskMetadata(const PeerConn *peer) const;
    bool answersMetadata(const PeerConn *peer, Seconds t) const;
    // Settles the size to fetch among the peers that answer; a new size
    // starts the set over.
    void chooseMetadataSizeNow(Seconds t);
    // With nobody left to ask, the peers that refused or failed are given
    // another chance.
    void forgiveMetadataPeers();
    void sendInterestedToAll();
    // Drops the buffers nobody is filling any more; returns whether any went.
    bool dropStalePieces();
    // Whether a request for these bytes can be answered: uploading on, the
    // piece verified, the range inside it and the file open.
    bool servable(std::uint32_t index, std::uint32_t begin, std::uint32_t length) const;
    // Sends the peer's oldest waiting request (or drops it when it can no
    // longer be served); the bytes sent.
    qint64 sendHeld(PeerConn *peer);
    // Without a limit: the peer's waiting requests go while its socket has
    // room.
    void drainUploads(PeerConn *peer);
    // Under a limit: the requests that are due go, one block per peer in
    // turn among those whose socket has room; the timer is set for the next.
    // Without one: every peer is drained.
    void flushUploads();
    // The next peer in turn with a waiting request and room at its socket.
    PeerConn *nextUploadPeer();
    void publish(const SessionSnapshot &snapshot);

    std::shared_ptr<AnnounceReceiver> m_announceReceiver;
    QTimer *m_uploadTimer = nullptr;
    // Where the turns among the peers under an upload limit go on from.
    std::size_t m_uploadTurn = 0;
    QTimer *m_holdTimer = nullptr;
    int m_announcesRunning = 0;
};

} // namespace varmel
