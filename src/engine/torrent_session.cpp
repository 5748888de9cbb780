/*
 * Wraps a SessionCore that lives on its own SessionThread. The constructor builds the core on that
 * thread; each public method then either posts work there without waiting or calls there and waits
 * for the answer. Reads fetch only the range check and the file handle from the thread and read
 * the bytes on the caller's thread. The emit methods raise this object's signals, and emitTicked
 * also queues the tick callback to the application's event loop. shutdown() stops the core before
 * joining the thread.
 */
#include "engine/torrent_session.h"

#include "engine/magnet.h"
#include "engine/session_core.h"
#include "engine/session_thread.h"
#include "storage/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace varmel {

using namespace session_limits;

// Starts with the fixed "-VM0100-" prefix and fills up to 20 bytes with random ASCII characters
// from '0' to 'z' inclusive, punctuation between the digits and letters included.
QByteArray makePeerId()
{
    QByteArray id("-VM0100-");
    auto *random = QRandomGenerator::system();
    while (id.size() < 20)
        id.append(char(random->bounded('0', 'z' + 1)));
    return id;
}

// The given trackers come first in their own order, duplicates among them kept, followed by each
// public tracker not already listed.
QStringList sessionTrackers(const QStringList &given)
{
    QStringList out = given;
    for (const QString &tracker : publicTrackers())
        if (!out.contains(tracker))
            out.append(tracker);
    return out;
}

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
    // The function-local static registers SessionSnapshot as a metatype once per process, on the
    // first session built.
    static const int registered = qRegisterMetaType<SessionSnapshot>();
    Q_UNUSED(registered);
    // Falls back to the default clock when the options give none.
    auto clock = options.clock ? options.clock : defaultSessionClock();
    // The call waits for the lambda and returns its result, so m_core is set before the
    // constructor ends and the by-reference captures stay valid.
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
    // Assigned through call, so the write happens on the session thread and the caller waits until
    // it is done.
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

void TorrentSession::emitMetadataReceived()
{
    Q_EMIT metadataReceived();
}

void TorrentSession::emitTicked(const SessionSnapshot &snapshot)
{
    Q_EMIT ticked(snapshot);
    // The callback and the snapshot are copied into a lambda queued on the application object, so
    // the callback runs in the application's event loop. Without an application instance it is
    // skipped.
    if (m_onTick) {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [onTick = m_onTick, snapshot] { onTick(snapshot); }, Qt::QueuedConnection);
    }
}

void TorrentSession::start()
{
    // Posted without waiting, as addPeers and setPlayhead are; the lambda holds the core pointer,
    // not the session.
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
    // The data folder is removed only after the call returns, that is once the core has stopped on
    // its thread.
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
    // An absent length means the range cannot be read. The file handle is copied out so that the
    // read below does not need the session thread.
    const std::optional<Plan> plan = m_thread->call([&]() -> std::optional<Plan> {
        const std::optional<qint64> available = m_core->readableLength(abs, length);
        if (!available)
            return std::nullopt;
        return Plan{m_core->handle, *available};
    });
    if (!plan)
        return std::nullopt;
    // A readable but zero length gives an empty array rather than absence.
    if (plan->available == 0)
        return QByteArray();
    return plan->file.readAt(abs, plan->available);
}

TorrentSession::VerifiedRead TorrentSession::readVerified(qint64 abs, qint64 length) const
{
    struct Plan
    {
        bool stopped = false;
        PayloadFile file;
        qint64 available = 0;
        bool fetching = true;
    };
    // One hop for the answers; the bytes are read on this thread.
    const Plan plan = m_thread->call([&] {
        // A stopped core, or a core with no open file, reports nothing available and nothing
        // fetching.
        if (m_core->stopped || !m_core->handle.isOpen())
            return Plan{m_core->stopped, {}, 0, false};
        // Fetching stays true only while the core has no write error.
        return Plan{false, m_core->handle, m_core->verifiedLength(abs, length), m_core->writeError == 0};
    });
    VerifiedRead answer;
    answer.stopped = plan.stopped;
    // Failure is reported when nothing verified is available, the file is open and no fetch is
    // under way, since a write error means the bytes will not arrive.
    if (!plan.stopped && plan.available == 0 && !plan.fetching && plan.file.isOpen())
        answer.failed = true;
    if (plan.stopped || plan.available == 0)
        return answer;
    const std::optional<QByteArray> bytes = plan.file.readAt(abs, plan.available);
    // A short or failed read counts as failure, and no partial bytes are returned.
    if (bytes && bytes->size() == plan.available)
        answer.bytes = *bytes;
    else
        answer.failed = true;
    return answer;
}

qint64 TorrentSession::pieceLength() const
{
    return m_thread->call([this] { return m_core->meta ? m_core->meta->pieceLength : qint64(0); });
}

bool TorrentSession::extract(int file, const QString &destination) const
{
    const std::optional<FileSpan> span = fileRange(file);
    if (!span)
        return false;
    // A zero-length file is checked as one byte at its offset.
    if (!hasRange(span->offset, span->length > 0 ? span->length : 1))
        return false;
    // Capped at kMaxExtractBytes, because the whole file is read into memory at once.
    if (span->length > kMaxExtractBytes)
        return false;
    const std::optional<QByteArray> bytes = read(span->offset, span->length);
    // A short read would write a truncated file and call it a success.
    if (!bytes || bytes->size() != span->length)
        return false;
    // The parent folder is created private and the file is written owner-only; the result is
    // writeWholeFile's ok flag.
    makePrivateFolder(QFileInfo(destination).absolutePath());
    return writeWholeFile(destination, *bytes, kOwnerOnlyFile).ok;
}

void TorrentSession::tickNow()
{
    m_thread->call([this] { m_core->tick(); });
}

void TorrentSession::shutdown()
{
    // A second call returns at once, because the thread has already been joined.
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
