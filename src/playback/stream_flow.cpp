/*
 * Turns a search result into a playing torrent stream: runStream() resolves a source (magnet, info
 * hash or downloaded .torrent), checks free space, waits on session reports for metadata, gets the
 * file choice, hands the loopback address on and waits for the player, then monitor() watches the
 * stream each tick and writes subtitle files. Each run holds its own cancel token, and after each
 * wait it stops once the flow is destroyed or the token is cancelled. All published state goes
 * through setState(), which feeds the choice model and StreamStatus. A file choice suspends on a
 * PendingChoice that pickFile() resumes through a queued wake.
 */
#include "playback/stream_flow.h"

#include "engine/magnet.h"
#include "engine/torrent_engine.h"
#include "engine/torrent_info.h"
#include "playback/playback_rules.h"
#include "playback/subtitle_manager.h"
#include "playback/video_file_selector.h"
#include "providers/shown_text.h"
#include "storage/cache_folder.h"
#include "storage/fmt.h"
#include "storage/private_files.h"
#include "storage/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include <QCoro/QCoroSignal>

#include <cerrno>
#include <cmath>
#include <limits>

namespace varmel {

namespace {

const QString kNoSourceText = QStringLiteral("This result has no magnet link or torrent file to stream.");
const QString kMetadataMismatchText =
    QStringLiteral("The peers sent torrent metadata that does not match this torrent's info hash.");
const QString kTorrentDownloadPrefix = QStringLiteral("Couldn't download the .torrent file: ");
const QString kStartSpaceText =
    QStringLiteral("Not enough free disk space for the streaming cache (less than 300 MB free).");
const QString kServerText = QStringLiteral("Couldn't start the local streaming server.");
const QString kStallNotice = QStringLiteral("Stream stalled \u2014 no peers connected");
const QString kWaitingNotice = QStringLiteral("Waiting for data from peers\u2026");
// Only extracted files with these suffixes become subtitle tracks; files with other suffixes are
// still written to the folder.
const QStringList kTrackExtensions = {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                                      QStringLiteral("ssa")};

const QString kWriteSpaceText = QStringLiteral("Not enough disk space to continue streaming.");
const QString kWriteErrorPrefix = QStringLiteral("Couldn't write to the streaming cache: ");

// A verified piece the cache would not take ends the stream: the session
// fetches nothing more.
StreamFailure writeFailure(int error)
{
    // A full disk, an exceeded quota and a too-large file share one plain text; any other errno
    // carries the system's own description.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return StreamFailure::disk(kWriteSpaceText);
    return StreamFailure::disk(kWriteErrorPrefix + qt_error_string(error));
}

QString selectionSpaceText(qint64 needed)
{
    // Shows the video plus its subtitle files; the 200 MiB margin that the check adds is not part
    // of the figure.
    return QStringLiteral("Not enough free disk space for the cache (") + Fmt::bytes(needed)
        + QStringLiteral(" needed).");
}

// The swarm's figures of a report, as the stream's card shows them.
void takeSwarm(StreamState &s, const SessionSnapshot &snap)
{
    s.peers = snap.peers;
    s.down = snap.downRate;
    s.up = snap.upRate;
}

// a + b, held at the largest 64-bit value.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Torrent file sizes are summed here, so a huge listed size clamps to the maximum instead of
    // wrapping, and the free-space check then fails.
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

// The limits are "more than": a wait for one ends at the first whole
// millisecond past it.
std::chrono::milliseconds untilPast(double deadline, double now)
{
    // Example: 2.0003 s left gives ceil(2000.3) = 2001, plus one, so 2002 ms; a deadline already
    // passed gives 0 + 1 = 1 ms.
    const double ms = std::ceil((deadline - now) * 1000.0);
    return std::chrono::milliseconds(qint64(std::max(0.0, ms)) + 1);
}

// Not awaited by its caller; the shared Wakeup stays alive for this task even after the wait that
// started it has returned.
QCoro::Task<> wakeAfter(std::shared_ptr<FlowClock> clock, std::chrono::milliseconds delay, CancelToken token,
                        std::shared_ptr<Wakeup> wakeup)
{
    co_await clock->sleep(delay, token);
    wakeup->wake();
}

} // namespace

// ---- Choices model --------------------------------------------------------

void StreamChoiceModel::setChoices(const QList<StreamChoice> &choices)
{
    // Equal lists leave the model alone, so republishing the same state does not reset the views.
    if (choices == m_choices)
        return;
    beginResetModel();
    m_choices = choices;
    endResetModel();
}

int StreamChoiceModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_choices.size());
}

QVariant StreamChoiceModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StreamChoice &choice = m_choices.at(index.row());
    switch (role) {
    case IdRole: return choice.id;
    case NameRole: return ShownText::cut(choice.name); // a torrent's own file name
    case SizeRole: return choice.size;
    default: return {};
    }
}

QHash<int, QByteArray> StreamChoiceModel::roleNames() const
{
    // QML delegates read these names; the choice's file index is exposed as choiceId.
    return {{IdRole, "choiceId"}, {NameRole, "name"}, {SizeRole, "size"}};
}

// ---- The flow's published state and its answers ---------------------------

StreamFlow::StreamFlow(SubtitleManager *subtitles, QObject *parent)
    : QObject(parent)
    , m_subtitles(subtitles)
    , m_clock(std::make_shared<SteadyFlowClock>())
    , m_bufferingProbe([] { return false; })
    , m_status(new StreamStatus(this))
    , m_choices(new StreamChoiceModel(this))
{
}

StreamFlow::~StreamFlow()
{
    // A flow waiting for the file choice wakes, finds itself cancelled and
    // ends.
    pickFile(std::nullopt);
    // The wake is queued, so by the time the waiting run resumes its token is already cancelled.
    cancel();
}

void StreamFlow::setState(const std::optional<StreamState> &published)
{
    std::optional<StreamState> state = published;
    // The index's title goes to the overlay's label as it stands otherwise.
    if (state)
        state->title = ShownText::cut(state->title);
    // Compared after the title is cut, so publishing the same state again emits nothing.
    if (state == m_state)
        return;
    m_state = state;
    // No state means an empty choice list and a cleared status.
    m_choices->setChoices(state ? state->choices : QList<StreamChoice>());
    m_status->setState(state);
    emit stateChanged();
}

void StreamFlow::begin(const QString &title)
{
    // A fresh state holding only the title; everything else keeps StreamState's defaults.
    StreamState state;
    state.title = title;
    setState(state);
}

void StreamFlow::run(const TorrentResult &result)
{
    // The earlier run's token is cancelled first, so that run stops at its next check. runStream
    // is started, not awaited; a QCoro task runs until its first suspension.
    cancel();
    auto token = makeCancelToken();
    m_token = token;
    runStream(result, token);
}

void StreamFlow::pickFile(std::optional<int> index)
{
    // Nothing pending: a late or repeated answer is dropped.
    if (!m_pendingChoice)
        return;
    // Only what was offered can be chosen; anything else leaves the
    // question open.
    if (index && !m_pendingChoice->offered.contains(*index))
        return;
    // Moved out and cleared before the wake, so a second call finds nothing pending.
    PendingChoice pending = std::move(*m_pendingChoice);
    m_pendingChoice.reset();
    *pending.answer = index;
    // Resumed from the event loop, never inside the caller (end() may be
    // halfway through its teardown).
    QMetaObject::invokeMethod(pending.wakeup.get(), &Wakeup::wake, Qt::QueuedConnection);
}

void StreamFlow::cancel()
{
    if (m_token) {
        m_token->cancel();
        // Only this flow's hold is dropped; the run keeps its own copy of the token and sees it
        // cancelled.
        m_token.reset();
    }
}

void StreamFlow::fail(const StreamFailure &failure)
{
    // State first, then cancel, then the signal: listeners find the failure published and the run
    // already stopped.
    changeState([&](StreamState &s) { s.failure = failure; });
    cancel();
    emit failed(failure);
}

void StreamFlow::setNotice(const QString &notice)
{
    changeState([&](StreamState &s) { s.notice = notice; });
}

void StreamFlow::playerStarted()
{
    // Ignored until the address has gone to the player, and reported once per stream; the signal
    // wakes a readiness wait in nextReport().
    if (!m_opened || m_playerStarted)
        return;
    m_playerStarted = true;
    emit playerStartReported();
}

void StreamFlow::end()
{
    // Cancel comes before giving up the choice, so the queued wake finds the run already
    // cancelled.
    cancel();
    pickFile(std::nullopt);
    m_opened = false;
    m_playerStarted = false;
    if (m_session) {
        // With no backend the session is not released, only dropped.
        if (m_backend)
            m_backend->release(m_session);
        m_session.reset();
    }
    m_streamURL.reset();
    setState(std::nullopt);
}

QString StreamFlow::cacheFolder() const
{
    // Without settings the path is empty, and that is what freeSpace() is asked about.
    return m_settings ? cacheDataFolder(m_settings->cachePath()) : QString();
}

// ---- Waits ------------------------------------------------------------------

QCoro::Task<> StreamFlow::nextReport(std::shared_ptr<StreamSession> session, std::optional<double> deadline,
                                     CancelToken token)
{
    const auto wakeup = std::make_shared<Wakeup>();
    // Reports come queued from the session's thread; the connections end
    // with this wait.
    session->watch(wakeup.get(), [w = wakeup.get()] { w->wake(); });
    connect(token.get(), &CancelSource::cancelled, wakeup.get(), &Wakeup::wake);
    connect(this, &StreamFlow::playerStartReported, wakeup.get(), &Wakeup::wake);
    // A token of its own for the timer task, cancelled when this wait ends so a pending deadline
    // sleep stops with it.
    const CancelToken limitWait = makeCancelToken();
    if (deadline)
        wakeAfter(m_clock, untilPast(*deadline, m_clock->now()), limitWait, wakeup);
    // A wake or cancel may already have come during the set-up; checking first keeps the wait from
    // starting after its wake.
    if (!token->isCancelled() && !wakeup->isWoken())
        co_await qCoro(wakeup.get(), &Wakeup::woken);
    limitWait->cancel();
}

QCoro::Task<std::optional<int>> StreamFlow::waitForChoice(QList<int> offered)
{
    // The answer lives in a shared_ptr so pickFile() can write it after moving the PendingChoice
    // out; it stays empty when the choice is given up.
    PendingChoice pending{std::make_shared<Wakeup>(), std::make_shared<std::optional<int>>(), offered};
    const auto wakeup = pending.wakeup;
    const auto answer = pending.answer;
    m_pendingChoice = std::move(pending);
    co_await qCoro(wakeup.get(), &Wakeup::woken);
    co_return *answer;
}

// ---- The stream flow ----------------------------------------------------------

QCoro::Task<> StreamFlow::runStream(TorrentResult result, CancelToken token)
{
    // The QPointer notices a flow destroyed while this coroutine is suspended; backend and clock
    // are copied so a later setter does not swap them mid-run.
    const QPointer<StreamFlow> self(this);
    const std::shared_ptr<StreamBackend> backend = m_backend;
    const std::shared_ptr<FlowClock> clock = m_clock;
    // After every wait: a stream that was ended, replaced or failed, or a
    // flow that is gone, is never written again by this run.
    const auto gone = [&] { return !self || token->isCancelled(); };

    // Recorded before any check, so even a run that fails at once leaves it set.
    m_lastRequest = result;
    m_opened = false;
    m_playerStarted = false;

    // Source: the magnet link, else the bare info hash, else the torrent file.
    QByteArray hash;
    QStringList trackers;
    std::optional<TorrentMeta> meta;
    std::optional<QUrl> magnet = result.magnet;
    QString noSourceText = kNoSourceText;
    // Fills hash and trackers only when the magnet has a usable info hash; a v2-only magnet
    // changes the failure text later branches use.
    const auto fromMagnet = [&](const QUrl &link) {
        const QString text = link.toString(QUrl::FullyEncoded);
        const auto info = TorrentMetadata::parseMagnet(text);
        const auto bytes = info ? PlaybackRules::hexData(info->infoHash) : std::nullopt;
        if (!bytes) {
            if (TorrentMetadata::isV2OnlyMagnet(text))
                noSourceText = TorrentMetadata::v2OnlyMagnetText();
            return false;
        }
        hash = *bytes;
        trackers = info->trackers;
        return true;
    };
    // The magnet worked; the branches below are the fallbacks.
    if (magnet && fromMagnet(*magnet)) {
    } else if (const auto bytes = result.infoHash ? PlaybackRules::hexData(*result.infoHash) : std::nullopt) {
        hash = *bytes;
    } else if (result.torrentURL) {
        // A provider's answer must not make the program read local files.
        if (!PlaybackRules::isStreamableScheme(*result.torrentURL)) {
            fail(StreamFailure::other(noSourceText));
            co_return;
        }
        const TorrentDownload download = co_await backend->fetchTorrent(*result.torrentURL);
        if (gone())
            co_return;
        if (const auto *error = std::get_if<QString>(&download.outcome)) {
            fail(StreamFailure::other(kTorrentDownloadPrefix + *error));
            co_return;
        }
        if (const auto *redirect = std::get_if<QUrl>(&download.outcome)) {
            // Indexes such as Jackett answer a magnet link instead of a file.
            if (!fromMagnet(*redirect)) {
                fail(StreamFailure::other(noSourceText));
                co_return;
            }
            // Kept so its peers are added below and it becomes the history source.
            magnet = *redirect;
        } else {
            // Only this path gives acquire() metadata up front.
            const auto parsed = TorrentMeta::parseTorrentFile(std::get<QByteArray>(download.outcome));
            if (!parsed) {
                fail(StreamFailure::other(noSourceText));
                co_return;
            }
            hash = parsed->hash;
            trackers = parsed->trackers;
            meta = parsed->meta;
        }
    } else {
        fail(StreamFailure::other(noSourceText));
        co_return;
    }

    const QString cache = cacheFolder();
    // At least 300 MiB must be free before a session is taken.
    if (backend->freeSpace(cache) < kStartMinimumFreeBytes) {
        fail(StreamFailure::disk(kStartSpaceText));
        co_return;
    }

    // Held in m_session so end() can give it back; the run keeps its own reference.
    const std::shared_ptr<StreamSession> session = backend->acquire(hash, trackers, result.title, meta);
    m_session = session;
    // The metadata limit counts from here, so time spent downloading a .torrent does not use it
    // up.
    const double metadataStart = clock->now();

    if (magnet) {
        const QList<PeerAddr> peers = PlaybackRules::magnetPeers(*magnet);
        if (!peers.isEmpty())
            session->addPeers(peers);
    }

    // Metadata wait: a look at every report of the session.
    for (;;) {
        // Example: no metadata and 0 peers gives connecting, no metadata with peers gives
        // metadata, metadata present gives selecting.
        const SessionSnapshot snap = session->snapshot();
        changeState([&](StreamState &s) {
            s.stage = snap.hasMetadata ? StreamStage::selecting
                : snap.peers == 0      ? StreamStage::connecting
                                       : StreamStage::metadata;
            takeSwarm(s, snap);
        });
        if (snap.hasMetadata)
            break;
        // nextReport() is woken just past this limit, so the check fires even when the session
        // sends no report.
        if (clock->now() - metadataStart > kMetadataLimitSeconds) {
            // Peers answered, but with metadata of another torrent: saying
            // nobody answered would send the user looking for peers.
            fail(snap.metadataMismatch ? StreamFailure::other(kMetadataMismatchText) : StreamFailure::noMetadata());
            co_return;
        }
        co_await nextReport(session, metadataStart + kMetadataLimitSeconds, token);
        if (gone())
            co_return;
    }

    // File choice.
    const QList<TorrentFileEntry> files = session->snapshot().files;
    const VideoFileSelector::Outcome outcome = VideoFileSelector::select(files);
    int file = -1;
    if (outcome.kind() == VideoFileSelector::Outcome::Kind::none) {
        fail(StreamFailure::noVideo());
        co_return;
    } else if (outcome.kind() == VideoFileSelector::Outcome::Kind::single) {
        file = outcome.index();
    } else {
        QList<StreamChoice> choices;
        QList<int> offered;
        // Indices outside the file list are neither shown nor accepted as answers.
        for (int index : outcome.choices()) {
            if (index < 0 || index >= files.size())
                continue;
            choices.append(StreamChoice{index, files.at(index).path, files.at(index).size});
            offered.append(index);
        }
        changeState([&](StreamState &s) { s.choices = choices; });
        const std::optional<int> answer = co_await waitForChoice(offered);
        // A given-up choice ends the run without publishing a failure.
        if (gone() || !answer)
            co_return;
        changeState([](StreamState &s) { s.choices.clear(); });
        file = *answer;
    }
    // Also guards the index that a single outcome gave.
    if (file < 0 || file >= files.size()) {
        fail(StreamFailure::noVideo());
        co_return;
    }

    const QList<int> subtitles = VideoFileSelector::subtitles(files);
    // Subtitle files are fetched with the video, so they count too: a 1.5 GB video with two small
    // subtitles needs about 1.5 GB plus the 200 MiB margin free.
    qint64 needed = files.at(file).size;
    for (int index : subtitles)
        needed = saturatingAdd(needed, files.at(index).size);
    if (backend->freeSpace(cache) < saturatingAdd(needed, kSelectionMarginBytes)) {
        fail(StreamFailure::disk(selectionSpaceText(needed)));
        co_return;
    }

    session->select(file, subtitles);
    changeState([](StreamState &s) { s.stage = StreamStage::buffering; });
    // The stall clock starts when buffering begins, not at the start of the run.
    double peersLastSeen = clock->now();

    const std::optional<QUrl> url = co_await backend->streamUrl(session, file, files.at(file).path);
    if (gone())
        co_return;
    if (!url) {
        fail(StreamFailure::other(kServerText));
        co_return;
    }
    m_streamURL = *url;
    const QString hex = TorrentEngine::key(hash);
    QString source;
    // History keeps the original magnet when there was one, else one made from hash and title; the
    // source stays empty if none can be made.
    if (magnet)
        source = magnet->toString(QUrl::FullyEncoded);
    else if (const auto made = makeMagnet(hex, result.title))
        source = made->toString(QUrl::FullyEncoded);
    m_opened = true;
    // The key is the hex hash, "|", and the file's path inside the torrent.
    emit opened(ReadyStream{hex + u'|' + files.at(file).path, hex, result.title, *url, source});
    // A slot connected to opened() may already have ended or replaced the stream.
    if (gone())
        co_return;

    // Readiness wait: a look at every report until the player shows the
    // picture; while the opening is incomplete and no peer is connected,
    // also once the stall limit has passed.
    for (;;) {
        const SessionSnapshot snap = session->snapshot();
        changeState([&](StreamState &s) {
            s.progress = snap.streamProgress;
            takeSwarm(s, snap);
            s.uploaded = snap.uploaded;
        });
        // A verified piece the cache would not take ends the stream even before playback starts.
        if (snap.writeError != 0) {
            fail(writeFailure(snap.writeError));
            co_return;
        }
        // Set by playerStarted(), whose signal also wakes the wait below.
        if (m_playerStarted)
            break;
        std::optional<double> stallDeadline;
        if (snap.streamReady) {
            // The opening is there; the player needs no more peers to start.
        } else if (snap.peers == 0) {
            // Both must pass 45 s: the time since this loop last saw a peer and the session's time
            // since progress. Peers gone 50 s but a piece 10 s ago means no failure yet.
            if (clock->now() - peersLastSeen > kStallLimitSeconds && snap.secondsSinceProgress > kStallLimitSeconds) {
                fail(StreamFailure::stalled());
                co_return;
            }
            // With no report, the wait ends just past the stall limit so the check above runs
            // again.
            stallDeadline = peersLastSeen + kStallLimitSeconds;
        } else {
            peersLastSeen = clock->now();
        }
        // Without a stall deadline, only a report, the player or cancellation ends the wait.
        co_await nextReport(session, stallDeadline, token);
        if (gone())
            co_return;
    }

    // Playing.
    changeState([](StreamState &s) { s.stage = StreamStage::playing; });
    emit playing();

    // The watch runs inside this same coroutine and with the same token, so end() or fail() stops
    // it.
    co_await monitor(session, files, subtitles, token);
}

// ---- The watch over a playing stream ----------------------------------------------

QCoro::Task<> StreamFlow::monitor(std::shared_ptr<StreamSession> session, QList<TorrentFileEntry> files,
                                  QList<int> subtitles, CancelToken token)
{
    const QPointer<StreamFlow> self(this);
    const std::shared_ptr<FlowClock> clock = m_clock;
    const auto gone = [&] { return !self || token->isCancelled(); };

    SubtitleExtraction extraction;
    extraction.pending = subtitles;
    std::optional<double> noPeerSince;

    while (!gone()) {
        // One look per tick; the snapshot is taken after the sleep so it is current.
        co_await clock->sleep(kMonitorTick, token);
        if (gone())
            co_return;
        const SessionSnapshot snap = session->snapshot();
        if (snap.writeError != 0) {
            fail(writeFailure(snap.writeError));
            co_return;
        }
        const bool buffering = m_bufferingProbe();
        std::optional<QString> notice;
        // Example: buffering with 0 peers since 21 s shows the stall notice; the first tick only
        // starts the count.
        if (buffering && snap.peers == 0) {
            if (!noPeerSince)
                noPeerSince = clock->now();
            if (clock->now() - *noPeerSince > kNoPeerNoticeSeconds)
                notice = kStallNotice;
        } else {
            noPeerSince.reset();
        }
        // Checked last, so with peers connected this notice replaces any other; with 0 peers only
        // the stall notice can apply.
        if (buffering && snap.peers >= 1 && snap.secondsSinceProgress > kWaitingNoticeSeconds)
            notice = kWaitingNotice;
        changeState([&](StreamState &s) {
            takeSwarm(s, snap);
            s.uploaded = snap.uploaded;
            // Every tick sets the notice afresh, clearing it once nothing applies.
            s.notice = notice;
        });
        // Runs every tick until each pending file is written or dropped.
        extractSubtitles(*session, files, extraction);
    }
}

void StreamFlow::extractSubtitles(StreamSession &session, const QList<TorrentFileEntry> &files,
                                  SubtitleExtraction &extraction)
{
    const QString folder = QDir(session.directory()).filePath(kSubtitleFolderName);
    // A copy, because drop() removes from extraction.pending during the loop.
    const QList<int> pending = extraction.pending;
    for (int index : pending) {
        const auto drop = [&] { extraction.pending.removeAll(index); };
        if (index < 0 || index >= files.size()) {
            drop();
            continue;
        }
        // A name from the torrent never leaves the folder; one that cannot be
        // used safely is not extracted.
        if (!extraction.names.contains(index)) {
            // Names already given are passed in, so two files of the torrent never share a target
            // name.
            const QSet<QString> taken(extraction.names.cbegin(), extraction.names.cend());
            const auto name = PlaybackRules::subtitleFileName(files.at(index).path, taken);
            if (!name) {
                drop();
                continue;
            }
            extraction.names.insert(index, *name);
        }
        const QString name = extraction.names.value(index);
        const auto range = session.fileRange(index);
        // A range not known yet is tried again on the next tick.
        if (!range)
            continue;
        // Files above kSubtitleSizeLimit bytes are dropped and never read.
        if (range->length > kSubtitleSizeLimit) {
            drop();
            continue;
        }
        // Waits until the bytes are verified; an empty file still waits on one byte at its offset.
        if (!session.hasRange(range->offset, std::max<qint64>(range->length, 1)))
            continue;
        QByteArray bytes;
        // An empty file is written as an empty file.
        if (range->length > 0) {
            const auto read = session.read(range->offset, range->length);
            if (!read)
                continue;
            bytes = *read;
        }
        const QString target = QDir(folder).filePath(name);
        // Made on every write, so the folder is there even if removed between ticks.
        makePrivateFolder(folder);
        // Each failure counts against this index; after kSubtitleWriteAttempts failures it is
        // dropped.
        if (!writeWholeFile(target, bytes, kOwnerOnlyFile).ok) {
            // Present but not writable: tried a few more times, not for ever.
            if (++extraction.writeFailures[index] >= kSubtitleWriteAttempts)
                drop();
            continue;
        }
        // Written: no longer pending, even when it is not a track.
        drop();

        if (!m_subtitles || !kTrackExtensions.contains(QFileInfo(name).suffix().toLower()))
            continue;
        const SubtitleTrack track{name, QUrl::fromLocalFile(target)};
        // A track already listed is not added twice.
        if (!m_subtitles->tracks().contains(track))
            m_subtitles->appendTrack(track);
        // Only the first track written in a stream is selected on its own; later ones are only
        // added.
        if (!extraction.autoSelected) {
            m_subtitles->select(track);
            extraction.autoSelected = true;
        }
    }
}

} // namespace varmel
