#include "playback/playback_coordinator.h"

#include "engine/magnet.h"
#include "engine/torrent_engine.h"
#include "engine/torrent_info.h"
#include "playback/playback_rules.h"
#include "playback/quality_picker.h"
#include "playback/subtitle_manager.h"
#include "playback/video_file_selector.h"
#include "playback/video_player_manager.h"
#include "storage/fmt.h"
#include "storage/settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrlQuery>
#include <QUuid>

#include <QCoro/QCoroSignal>

#include <cmath>
#include <limits>

namespace varmel {

namespace {

const QString kNoSourceText = QStringLiteral("This result has no magnet link or torrent file to stream.");
const QString kTorrentDownloadPrefix = QStringLiteral("Couldn't download the .torrent file: ");
const QString kStartSpaceText =
    QStringLiteral("Not enough free disk space for the streaming cache (less than 300 MB free).");
const QString kServerText = QStringLiteral("Couldn't start the local streaming server.");
const QString kStallNotice = QStringLiteral("Stream stalled \u2014 no peers connected");
const QString kWaitingNotice = QStringLiteral("Waiting for data from peers\u2026");
const QStringList kTrackExtensions = {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                                      QStringLiteral("ssa")};
constexpr std::chrono::milliseconds kExternalStartWait{5000};
constexpr int kExternalQuitWaitMs = 2000;

QString selectionSpaceText(qint64 needed)
{
    return QStringLiteral("Not enough free disk space for the cache (") + Fmt::bytes(needed)
        + QStringLiteral(" needed).");
}

// a + b, held at the largest 64-bit value.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

bool isStreamableScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

} // namespace

// ---- Choices model --------------------------------------------------------

void StreamChoiceModel::setChoices(const QList<StreamChoice> &choices)
{
    if (choices == m_choices)
        return;
    beginResetModel();
    m_choices = choices;
    endResetModel();
}

int StreamChoiceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_choices.size());
}

QVariant StreamChoiceModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StreamChoice &choice = m_choices.at(index.row());
    switch (role) {
    case IdRole: return choice.id;
    case NameRole: return choice.name;
    case SizeRole: return choice.size;
    default: return {};
    }
}

QHash<int, QByteArray> StreamChoiceModel::roleNames() const
{
    return {{IdRole, "choiceId"}, {NameRole, "name"}, {SizeRole, "size"}};
}

// ---- Construction and published state -------------------------------------

PlaybackCoordinator::PlaybackCoordinator(LibraryStore *library, QObject *parent)
    : PlaybackCoordinator(library, VideoPlayerManager::Output::Screen, parent)
{
}

PlaybackCoordinator::PlaybackCoordinator(LibraryStore *library, VideoPlayerManager::Output output, QObject *parent)
    : QObject(parent)
    , m_player(new VideoPlayerManager(this, output))
    , m_subtitles(new SubtitleManager(this))
    , m_choiceModel(new StreamChoiceModel(this))
    , m_library(library)
    , m_allResults([] { return QList<TorrentResult>(); })
    , m_presentPlayer([] {})
    , m_clock(std::make_shared<SteadyFlowClock>())
{
    // The connections die with the coordinator, which is what holding it
    // weakly asks for.
    connect(m_player, &VideoPlayerManager::currentTimeChanged, this, [this] { onTime(m_player->currentTime()); });
    onTime(m_player->currentTime());
    connect(m_player, &VideoPlayerManager::finished, this, &PlaybackCoordinator::onFinished);
    // Only a file the player cannot decode goes to another player: a stream
    // that broke off because the swarm stalled would fail there too.
    connect(m_player, &VideoPlayerManager::errorChanged, this, [this] {
        if (!m_player->error().isEmpty() && m_player->failureKind() == VideoPlayerManager::Undecodable)
            playerFailed(m_player->error());
    });
}

PlaybackCoordinator::~PlaybackCoordinator()
{
    // A flow waiting for the file choice wakes, finds the coordinator gone
    // and ends.
    pickFile(std::nullopt);
    if (m_flowToken)
        m_flowToken->cancel();
    // External players end with the program rather than outlive it.
    for (QProcess *process : findChildren<QProcess *>()) {
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(kExternalQuitWaitMs))
            process->kill();
        process->waitForFinished(kExternalQuitWaitMs);
    }
}

void PlaybackCoordinator::setEngine(TorrentEngine *engine)
{
    if (engine)
        m_backend = std::make_shared<EngineStreamBackend>(engine);
}

void PlaybackCoordinator::setAllResults(std::function<QList<TorrentResult>()> allResults)
{
    m_allResults = allResults ? std::move(allResults) : [] { return QList<TorrentResult>(); };
}

void PlaybackCoordinator::setPresentPlayer(std::function<void()> presentPlayer)
{
    m_presentPlayer = presentPlayer ? std::move(presentPlayer) : [] {};
}

void PlaybackCoordinator::setNowPlaying(const std::optional<NowPlaying> &nowPlaying)
{
    if (nowPlaying == m_nowPlaying)
        return;
    m_nowPlaying = nowPlaying;
    emit nowPlayingChanged();
}

void PlaybackCoordinator::setZeroSeedPrompt(const std::optional<ZeroSeedPrompt> &prompt)
{
    if (prompt == m_zeroSeedPrompt)
        return;
    m_zeroSeedPrompt = prompt;
    emit zeroSeedPromptChanged();
}

void PlaybackCoordinator::setStream(const std::optional<StreamState> &stream)
{
    if (stream == m_stream)
        return;
    m_stream = stream;
    m_choiceModel->setChoices(stream ? stream->choices : QList<StreamChoice>());
    emit streamChanged();
}

void PlaybackCoordinator::setRowState(const QString &key, const std::optional<RowState> &state)
{
    const auto it = m_rowStates.constFind(key);
    if (state ? (it != m_rowStates.cend() && *it == *state) : it == m_rowStates.cend())
        return;
    if (state)
        m_rowStates.insert(key, *state);
    else
        m_rowStates.remove(key);
    emit rowStatesChanged();
}

QVariant PlaybackCoordinator::nowPlayingValue() const
{
    return m_nowPlaying ? QVariant::fromValue(*m_nowPlaying) : QVariant::fromValue(nullptr);
}

QVariant PlaybackCoordinator::streamValue() const
{
    return m_stream ? QVariant::fromValue(*m_stream) : QVariant::fromValue(nullptr);
}

QVariant PlaybackCoordinator::zeroSeedPromptValue() const
{
    return m_zeroSeedPrompt ? QVariant::fromValue(*m_zeroSeedPrompt) : QVariant::fromValue(nullptr);
}

RowState PlaybackCoordinator::rowState(const QString &key) const
{
    return m_rowStates.value(key);
}

// ---- Position saving --------------------------------------------------------

bool PlaybackCoordinator::playerPositionIsReal() const
{
    // While nothing is loaded, or a start position has not been reached yet,
    // the player reports 0: storing that would lose the resume position.
    return m_player->hasItem() && !m_player->isStartPending();
}

void PlaybackCoordinator::onTime(double seconds)
{
    if (!m_nowPlaying || !std::isfinite(seconds))
        return;
    m_subtitles->update(seconds);
    if (!playerPositionIsReal() || !m_library)
        return;
    if (std::abs(seconds - m_lastSaved) >= kSaveStepSeconds) {
        m_lastSaved = seconds;
        m_library->updateProgress(m_nowPlaying->key, seconds, finiteOrZero(m_player->duration()));
    }
}

void PlaybackCoordinator::onFinished()
{
    if (m_nowPlaying && m_library)
        m_library->updateProgress(m_nowPlaying->key, 0, finiteOrZero(m_player->duration()));
}

void PlaybackCoordinator::saveNow()
{
    if (!m_nowPlaying || !m_library || !playerPositionIsReal())
        return;
    const double position = m_player->currentTime();
    if (!std::isfinite(position))
        return;
    m_library->updateProgress(m_nowPlaying->key, position, finiteOrZero(m_player->duration()));
}

// ---- History replay -----------------------------------------------------------

void PlaybackCoordinator::play(const HistoryEntry &entry)
{
    if (entry.source.startsWith(QLatin1String("magnet:"))) {
        TorrentResult result;
        result.id = entry.itemID;
        result.title = entry.title;
        result.infoHash = entry.itemID;
        const QUrl magnet(entry.source, QUrl::StrictMode);
        if (magnet.isValid())
            result.magnet = magnet;
        playFromSearchResult(result, std::nullopt, true, true);
        return;
    }

    const QUrl url = entry.isLocal ? QUrl::fromLocalFile(entry.source) : QUrl(entry.source, QUrl::StrictMode);
    // The history file is plain text anyone can edit: only the schemes the
    // player is meant to open get there.
    const QString scheme = url.scheme().toLower();
    if (entry.source.isEmpty() || !url.isValid() || (scheme != u"file" && !isStreamableScheme(url)))
        return;

    const QString key = PlaybackRules::replayKey(entry.itemID, entry.key);

    std::optional<QUrl> thumbnail;
    if (entry.thumbnail) {
        const QUrl parsed(*entry.thumbnail, QUrl::StrictMode);
        if (parsed.isValid() && !parsed.isEmpty())
            thumbnail = parsed;
    }

    saveNow();
    startItem(key, entry.itemID, entry.title, url, thumbnail, {});
}

void PlaybackCoordinator::startItem(const QString &key, const QString &itemID, const QString &title, const QUrl &url,
                                    const std::optional<QUrl> &thumbnail, const QList<SubtitleTrack> &tracks,
                                    const std::optional<QString> &source)
{
    const auto stored = m_library ? m_library->entry(key) : std::nullopt;
    const double start = PlaybackRules::resumeStart(stored);

    if (m_library) {
        HistoryEntry record;
        record.key = key;
        record.itemID = itemID;
        record.title = title;
        record.source = source ? *source : url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        record.isLocal = !source && url.isLocalFile();
        if (thumbnail)
            record.thumbnail = thumbnail->toString(QUrl::FullyEncoded);
        record.position = start;
        record.duration = stored ? stored->duration : 0;
        record.lastPlayed = QDateTime::currentDateTimeUtc();
        m_library->record(record);
    }

    setNowPlaying(NowPlaying{key, title, thumbnail});
    m_subtitles->reset(tracks);
    m_lastSaved = start;
    m_player->load(url, start);
}

// ---- Stream start, answers and end --------------------------------------------

bool PlaybackCoordinator::backendReady() const
{
    return m_backend && m_settings;
}

std::optional<QByteArray> PlaybackCoordinator::hexData(const QString &text)
{
    constexpr qsizetype kHexDigits = 40;
    if (text.size() != kHexDigits)
        return std::nullopt;
    auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    QByteArray bytes;
    bytes.reserve(kHexDigits / 2);
    for (qsizetype i = 0; i < kHexDigits; i += 2) {
        const int high = digit(text.at(i));
        const int low = digit(text.at(i + 1));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
    }
    return bytes;
}

void PlaybackCoordinator::playFromSearchResult(const TorrentResult &given, const std::optional<QString> &quality,
                                               bool skipVariants, bool ignoreZeroSeeders)
{
    if (!backendReady())
        return;

    TorrentResult result = given;
    if (!skipVariants) {
        const QList<TorrentResult> variants = QualityPicker::variants(result, m_allResults());
        bool matched = false;
        if (quality) {
            for (const TorrentResult &variant : variants) {
                if (variant.quality() == *quality) {
                    result = variant;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched && variants.size() >= 2) {
            if (auto picked = QualityPicker::pick(m_settings->preferredQuality(), variants))
                result = *picked;
        }
    }

    if (result.seeders && *result.seeders == 0 && !ignoreZeroSeeders) {
        setZeroSeedPrompt(ZeroSeedPrompt{QUuid::createUuid(), result, quality});
        return;
    }

    const QString key = rowKey(result);
    if (m_activeRowKey == key && m_rowStates.value(key).playing()) {
        m_presentPlayer();
        return;
    }

    endStream();
    saveNow();
    m_player->stop();
    m_activeRowKey = key;
    setRowState(key, RowState::makeStarting());
    StreamState state;
    state.title = result.title;
    setStream(state);
    setNowPlaying(NowPlaying{kPendingKeyPrefix + key, result.title, std::nullopt});
    m_presentPlayer();

    auto token = makeCancelToken();
    m_flowToken = token;
    runStream(result, token);
}

void PlaybackCoordinator::pickFile(std::optional<int> index)
{
    if (!m_pendingChoice)
        return;
    // Only what was offered can be chosen; anything else leaves the
    // question open.
    if (index && !m_pendingChoice->offered.contains(*index))
        return;
    PendingChoice pending = std::move(*m_pendingChoice);
    m_pendingChoice.reset();
    *pending.answer = index;
    // Resumed from the event loop, never inside the caller (endStream may be
    // halfway through its teardown).
    QMetaObject::invokeMethod(pending.wakeup.get(), &Wakeup::wake, Qt::QueuedConnection);
}

void PlaybackCoordinator::pickFile(int index)
{
    pickFile(index < 0 ? std::nullopt : std::optional<int>(index));
}

void PlaybackCoordinator::cancelFlow()
{
    if (m_flowToken) {
        m_flowToken->cancel();
        m_flowToken.reset();
    }
}

void PlaybackCoordinator::endStream()
{
    cancelFlow();
    pickFile(std::nullopt);
    stopExternalProcess();
    if (m_activeSession) {
        if (m_backend)
            m_backend->release(m_activeSession);
        m_activeSession.reset();
    }
    if (m_activeRowKey && !m_rowStates.value(*m_activeRowKey).failed())
        setRowState(*m_activeRowKey, std::nullopt);
    m_activeRowKey.reset();
    m_activeStreamURL.reset();
    setStream(std::nullopt);
}

void PlaybackCoordinator::fail(const StreamFailure &failure)
{
    changeStream([&](StreamState &s) { s.failure = failure; });
    if (m_activeRowKey)
        setRowState(*m_activeRowKey, RowState::makeFailed(failure.message()));
    cancelFlow();
}

void PlaybackCoordinator::retryLastRequest()
{
    if (!m_lastRequest)
        return;
    const TorrentResult request = *m_lastRequest;
    endStream();
    playFromSearchResult(request, std::nullopt, true, true);
}

void PlaybackCoordinator::answerZeroSeedPrompt(bool tryAnyway)
{
    const auto prompt = m_zeroSeedPrompt;
    setZeroSeedPrompt(std::nullopt);
    if (tryAnyway && prompt)
        playFromSearchResult(prompt->result, prompt->quality, true, true);
}

// ---- External player ----------------------------------------------------------

void PlaybackCoordinator::stopExternalProcess()
{
    QProcess *process = m_externalProcess;
    m_externalProcess = nullptr;
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Asked to quit, and freed once it has; nothing waits for it.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->terminate();
}

void PlaybackCoordinator::playerFailed(const QString &message)
{
    Q_UNUSED(message)
    if (!m_activeSession || !m_activeStreamURL || (m_stream && m_stream->failure))
        return;
    const QUrl url = *m_activeStreamURL;

    if (const auto mpv = ExternalPlayer::findMpv(m_externalSearch)) {
        auto *process = new QProcess(this);
        process->setProgram(*mpv);
        process->setArguments(ExternalPlayer::mpvArguments(url));
        process->setProcessEnvironment(ExternalPlayer::environment());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start();
        if (process->waitForStarted(int(kExternalStartWait.count()))) {
            // One external player per stream: one started before goes.
            stopExternalProcess();
            m_externalProcess = process;
            changeStream([](StreamState &s) { s.notice = ExternalPlayer::kMpvNotice; });
            m_player->stop();
            m_player->clearError();
            return;
        }
        process->deleteLater();
    }

    if (const auto vlc = ExternalPlayer::findVlc(m_externalSearch)) {
        QProcess launcher;
        launcher.setProgram(*vlc);
        launcher.setArguments({url.toString(QUrl::FullyEncoded)});
        launcher.setProcessEnvironment(ExternalPlayer::environment());
        if (launcher.startDetached()) {
            changeStream([](StreamState &s) { s.notice = ExternalPlayer::kVlcNotice; });
            m_player->stop();
            m_player->clearError();
            return;
        }
    }

    fail(StreamFailure::unsupported());
}

// ---- The stream flow ------------------------------------------------------------

QCoro::Task<std::optional<int>> PlaybackCoordinator::waitForChoice(QList<int> offered)
{
    PendingChoice pending{std::make_shared<Wakeup>(), std::make_shared<std::optional<int>>(), offered};
    const auto wakeup = pending.wakeup;
    const auto answer = pending.answer;
    m_pendingChoice = std::move(pending);
    co_await qCoro(wakeup.get(), &Wakeup::woken);
    co_return *answer;
}

QCoro::Task<> PlaybackCoordinator::runStream(TorrentResult result, CancelToken token)
{
    const QPointer<PlaybackCoordinator> self(this);
    const std::shared_ptr<StreamBackend> backend = m_backend;
    const std::shared_ptr<FlowClock> clock = m_clock;
    // After every wait: a stream that was ended, replaced or failed, or a
    // coordinator that is gone, is never written again by this flow.
    const auto gone = [&] { return !self || token->isCancelled(); };

    m_lastRequest = result;

    // Source: the magnet link, else the bare info hash, else the torrent file.
    QByteArray hash;
    QStringList trackers;
    std::optional<TorrentMeta> meta;
    std::optional<QUrl> magnet = result.magnet;
    QString noSourceText = kNoSourceText;
    const auto fromMagnet = [&](const QUrl &link) {
        const QString text = link.toString(QUrl::FullyEncoded);
        const auto info = TorrentMetadata::parseMagnet(text);
        const auto bytes = info ? hexData(info->infoHash) : std::nullopt;
        if (!bytes) {
            if (TorrentMetadata::isV2OnlyMagnet(text))
                noSourceText = TorrentMetadata::v2OnlyMagnetText();
            return false;
        }
        hash = *bytes;
        trackers = info->trackers;
        return true;
    };
    if (magnet && fromMagnet(*magnet)) {
    } else if (const auto bytes = result.infoHash ? hexData(*result.infoHash) : std::nullopt) {
        hash = *bytes;
    } else if (result.torrentURL) {
        // A provider's answer must not make the program read local files.
        if (!isStreamableScheme(*result.torrentURL)) {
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
            magnet = *redirect;
        } else {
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

    const QString cacheFolder = m_settings ? m_settings->cachePath() : QString();
    if (backend->freeSpace(cacheFolder) < kStartMinimumFreeBytes) {
        fail(StreamFailure::disk(kStartSpaceText));
        co_return;
    }

    const std::shared_ptr<StreamSession> session = backend->acquire(hash, trackers, result.title, meta);
    m_activeSession = session;
    const double metadataStart = clock->now();

    if (magnet) {
        const QList<PeerAddr> peers = PlaybackRules::magnetPeers(*magnet);
        if (!peers.isEmpty())
            session->addPeers(peers);
    }

    // Metadata wait.
    for (;;) {
        const SessionSnapshot snap = session->snapshot();
        changeStream([&](StreamState &s) {
            s.stage = snap.hasMetadata ? StreamStage::selecting
                : snap.peers == 0      ? StreamStage::connecting
                                       : StreamStage::metadata;
            s.peers = snap.peers;
            s.down = snap.downRate;
            s.up = snap.upRate;
        });
        if (snap.hasMetadata)
            break;
        if (clock->now() - metadataStart > kMetadataLimitSeconds) {
            fail(StreamFailure::noMetadata());
            co_return;
        }
        co_await clock->sleep(kPollInterval, token);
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
        for (int index : outcome.choices()) {
            if (index < 0 || index >= files.size())
                continue;
            choices.append(StreamChoice{index, files.at(index).path, files.at(index).size});
            offered.append(index);
        }
        changeStream([&](StreamState &s) { s.choices = choices; });
        const std::optional<int> answer = co_await waitForChoice(offered);
        if (gone() || !answer)
            co_return;
        changeStream([](StreamState &s) { s.choices.clear(); });
        file = *answer;
    }
    if (file < 0 || file >= files.size()) {
        fail(StreamFailure::noVideo());
        co_return;
    }

    const QList<int> subtitles = VideoFileSelector::subtitles(files);
    qint64 needed = files.at(file).size;
    for (int index : subtitles)
        needed = saturatingAdd(needed, files.at(index).size);
    if (backend->freeSpace(cacheFolder) < saturatingAdd(needed, kSelectionMarginBytes)) {
        fail(StreamFailure::disk(selectionSpaceText(needed)));
        co_return;
    }

    session->select(file, subtitles);
    changeStream([](StreamState &s) { s.stage = StreamStage::buffering; });
    double peersLastSeen = clock->now();

    // Readiness wait.
    for (;;) {
        const SessionSnapshot snap = session->snapshot();
        changeStream([&](StreamState &s) {
            s.progress = snap.streamProgress;
            s.peers = snap.peers;
            s.down = snap.downRate;
            s.up = snap.upRate;
            s.uploaded = snap.uploaded;
        });
        if (snap.streamReady)
            break;
        if (snap.peers == 0) {
            if (clock->now() - peersLastSeen > kStallLimitSeconds && snap.secondsSinceProgress > kStallLimitSeconds) {
                fail(StreamFailure::stalled());
                co_return;
            }
        } else {
            peersLastSeen = clock->now();
        }
        co_await clock->sleep(kPollInterval, token);
        if (gone())
            co_return;
    }

    const std::optional<QUrl> url = co_await backend->streamUrl(session, file, files.at(file).path);
    if (gone())
        co_return;
    if (!url) {
        fail(StreamFailure::other(kServerText));
        co_return;
    }

    // Playing.
    m_activeStreamURL = *url;
    const QString hex = TorrentEngine::key(hash);
    QString source;
    if (magnet)
        source = magnet->toString(QUrl::FullyEncoded);
    else if (const auto made = makeMagnet(hex, result.title))
        source = made->toString(QUrl::FullyEncoded);
    saveNow();
    startItem(hex + u'|' + files.at(file).path, hex, result.title, *url, std::nullopt, {}, source);
    if (m_activeRowKey)
        setRowState(*m_activeRowKey, RowState::makePlaying());
    changeStream([](StreamState &s) { s.stage = StreamStage::playing; });
    m_presentPlayer();

    co_await monitor(session, files, subtitles, token);
}

// ---- The stream monitor ---------------------------------------------------------

QCoro::Task<> PlaybackCoordinator::monitor(std::shared_ptr<StreamSession> session, QList<TorrentFileEntry> files,
                                           QList<int> subtitles, CancelToken token)
{
    const QPointer<PlaybackCoordinator> self(this);
    const std::shared_ptr<FlowClock> clock = m_clock;
    const auto gone = [&] { return !self || token->isCancelled(); };

    SubtitleExtraction extraction;
    extraction.pending = subtitles;
    std::optional<double> noPeerSince;

    while (!gone()) {
        co_await clock->sleep(kMonitorTick, token);
        if (gone())
            co_return;
        const SessionSnapshot snap = session->snapshot();
        const bool buffering = m_bufferingProbe ? m_bufferingProbe() : m_player->isBuffering();
        std::optional<QString> notice;
        if (buffering && snap.peers == 0) {
            if (!noPeerSince)
                noPeerSince = clock->now();
            if (clock->now() - *noPeerSince > kNoPeerNoticeSeconds)
                notice = kStallNotice;
        } else {
            noPeerSince.reset();
        }
        if (buffering && snap.peers >= 1 && snap.secondsSinceProgress > kWaitingNoticeSeconds)
            notice = kWaitingNotice;
        changeStream([&](StreamState &s) {
            s.peers = snap.peers;
            s.down = snap.downRate;
            s.up = snap.upRate;
            s.uploaded = snap.uploaded;
            s.notice = notice;
        });
        extractSubtitles(*session, files, extraction);
    }
}

void PlaybackCoordinator::extractSubtitles(StreamSession &session, const QList<TorrentFileEntry> &files,
                                           SubtitleExtraction &extraction)
{
    const QString folder = QDir(session.directory()).filePath(kSubtitleFolderName);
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
        if (!range)
            continue;
        if (range->length > kSubtitleSizeLimit) {
            drop();
            continue;
        }
        if (!session.hasRange(range->offset, std::max<qint64>(range->length, 1)))
            continue;
        QByteArray bytes;
        if (range->length > 0) {
            const auto read = session.read(range->offset, range->length);
            if (!read)
                continue;
            bytes = *read;
        }
        const QString target = QDir(folder).filePath(name);
        QDir().mkpath(folder);
        QSaveFile out(target);
        const bool written = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
        if (!written) {
            // Present but not writable: tried a few more times, not for ever.
            if (++extraction.writeFailures[index] >= kSubtitleWriteAttempts)
                drop();
            continue;
        }
        drop();

        if (!kTrackExtensions.contains(QFileInfo(name).suffix().toLower()))
            continue;
        const SubtitleTrack track{name, QUrl::fromLocalFile(target)};
        if (!m_subtitles->tracks().contains(track))
            m_subtitles->appendTrack(track);
        if (!extraction.autoSelected) {
            m_subtitles->select(track);
            extraction.autoSelected = true;
        }
    }
}

} // namespace varmel
