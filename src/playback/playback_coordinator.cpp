#include "playback/playback_coordinator.h"

#include "playback/playback_rules.h"
#include "playback/quality_picker.h"
#include "playback/subtitle_manager.h"
#include "playback/video_player_manager.h"
#include "providers/shown_text.h"
#include "storage/settings_store.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUuid>

#include <cmath>

namespace varmel {

namespace {

constexpr std::chrono::milliseconds kExternalStartWait{5000};
constexpr int kExternalQuitWaitMs = 2000;

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

// ---- Construction and published state -------------------------------------

PlaybackCoordinator::PlaybackCoordinator(LibraryStore *library, QObject *parent)
    : PlaybackCoordinator(library, VideoPlayerManager::Output::Screen, parent)
{
}

PlaybackCoordinator::PlaybackCoordinator(LibraryStore *library, VideoPlayerManager::Output output, QObject *parent)
    : QObject(parent)
    , m_player(new VideoPlayerManager(this, output))
    , m_subtitles(new SubtitleManager(this))
    , m_flow(new StreamFlow(m_subtitles, this))
    , m_library(library)
    , m_allResults([] { return QList<TorrentResult>(); })
    , m_presentPlayer([] {})
{
    setBufferingProbe({});
    // The connections die with the coordinator, which is what holding it
    // weakly asks for.
    connect(m_player, &VideoPlayerManager::currentTimeChanged, this, [this] { onTime(m_player->currentTime()); });
    onTime(m_player->currentTime());
    connect(m_player, &VideoPlayerManager::finished, this, &PlaybackCoordinator::onFinished);
    // Subtitles follow the picture, not the half-second position reports.
    connect(m_player, &VideoPlayerManager::clockTick, this, [this](double seconds) {
        if (m_nowPlaying)
            m_subtitles->follow(seconds);
    });
    // Only a file the player cannot decode goes to another player: a stream
    // that broke off because the swarm stalled would fail there too.
    connect(m_player, &VideoPlayerManager::errorChanged, this, [this] {
        if (m_player->error().isEmpty())
            return;
        if (m_player->failureKind() == VideoPlayerManager::Undecodable)
            playerFailed(m_player->error());
        // Any other failure of a stream the player was opening is the
        // stream's: the overlay shows it with Retry, where the player's own
        // error panel stays hidden behind the stream.
        else if (playerOpensStream())
            fail(StreamFailure::other(m_player->error()));
    });

    connect(m_flow, &StreamFlow::stateChanged, this, &PlaybackCoordinator::streamChanged);
    connect(m_flow, &StreamFlow::failed, this, [this](const StreamFailure &failure) {
        // The player may be reading the stream already; it stops with it.
        if (playerOpensStream())
            m_player->stop();
        if (m_activeRowKey)
            setRowState(*m_activeRowKey, RowState::makeFailed(failure.message()));
    });
    connect(m_flow, &StreamFlow::opened, this, &PlaybackCoordinator::openStream);
    connect(m_flow, &StreamFlow::playing, this, &PlaybackCoordinator::streamPlaying);
    // The stream plays once the player has reached its start position: the
    // first frame is decoded and shown.
    connect(m_player, &VideoPlayerManager::started, this, [this] {
        if (playerOpensStream())
            m_flow->playerStarted();
    });
}

PlaybackCoordinator::~PlaybackCoordinator()
{
    // The flow ends before the player and subtitles it reaches, and nothing
    // of the player reaches the coordinator any more.
    m_player->disconnect(this);
    delete m_flow;
    m_flow = nullptr;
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
        m_flow->setBackend(std::make_shared<EngineStreamBackend>(engine));
}

void PlaybackCoordinator::setSettings(SettingsStore *settings)
{
    m_settings = settings;
    m_flow->setSettings(settings);
}

void PlaybackCoordinator::setAllResults(std::function<QList<TorrentResult>()> allResults)
{
    m_allResults = allResults ? std::move(allResults) : [] { return QList<TorrentResult>(); };
}

void PlaybackCoordinator::setPresentPlayer(std::function<void()> presentPlayer)
{
    m_presentPlayer = presentPlayer ? std::move(presentPlayer) : [] {};
}

void PlaybackCoordinator::setBufferingProbe(std::function<bool()> probe)
{
    m_flow->setBufferingProbe(probe ? std::move(probe) : [player = m_player] { return player->isBuffering(); });
}

void PlaybackCoordinator::setNowPlaying(const std::optional<NowPlaying> &nowPlaying)
{
    std::optional<NowPlaying> shown = nowPlaying;
    // The title comes from the history file, an index or the catalogue, and
    // the player's labels lay out all of it.
    if (shown)
        shown->title = ShownText::cut(shown->title);
    if (shown == m_nowPlaying)
        return;
    m_nowPlaying = std::move(shown);
    emit nowPlayingChanged();
}

void PlaybackCoordinator::setZeroSeedPrompt(const std::optional<ZeroSeedPrompt> &prompt)
{
    if (prompt == m_zeroSeedPrompt)
        return;
    m_zeroSeedPrompt = prompt;
    emit zeroSeedPromptChanged();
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

QVariant PlaybackCoordinator::zeroSeedPromptValue() const
{
    return m_zeroSeedPrompt ? QVariant::fromValue(*m_zeroSeedPrompt) : QVariant::fromValue(nullptr);
}

RowState PlaybackCoordinator::rowState(const QString &key) const
{
    return m_rowStates.value(key);
}

std::optional<QByteArray> PlaybackCoordinator::hexData(const QString &text)
{
    return PlaybackRules::hexData(text);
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

void PlaybackCoordinator::play(HistoryEntry entry)
{
    if (entry.source.startsWith(QLatin1String("magnet:"))) {
        TorrentResult result;
        result.id = entry.itemID;
        result.title = entry.title;
        result.infoHash = entry.itemID;
        const QUrl magnet(entry.source, QUrl::StrictMode);
        if (magnet.isValid())
            result.magnet = magnet;
        playFromSearchResult({.result = result, .skipVariants = true, .ignoreZeroSeeders = true});
        return;
    }

    const QUrl url = entry.isLocal ? QUrl::fromLocalFile(entry.source) : QUrl(entry.source, QUrl::StrictMode);
    // The history file is plain text anyone can edit: only the schemes the
    // player is meant to open get there.
    const QString scheme = url.scheme().toLower();
    if (entry.source.isEmpty() || !url.isValid() || (scheme != u"file" && !PlaybackRules::isStreamableScheme(url)))
        return;

    const QString key = PlaybackRules::replayKey(entry.itemID, entry.key);

    std::optional<QUrl> thumbnail;
    if (const std::optional<QString> address = historyThumbnail(entry.thumbnail))
        thumbnail = QUrl(*address);

    saveNow();
    startItem(key, entry.itemID, entry.title, url, thumbnail, {});
}

void PlaybackCoordinator::startItem(QString key, QString itemID, QString title, QUrl url,
                                    std::optional<QUrl> thumbnail, QList<SubtitleTrack> tracks,
                                    std::optional<QString> source)
{
    const auto stored = m_library ? m_library->entry(key) : std::nullopt;
    const double start = PlaybackRules::resumeStart(stored);
    recordStart(key, itemID, title, url, thumbnail, source, start);
    setNowPlaying(NowPlaying{key, title, thumbnail});
    m_subtitles->reset(tracks);
    m_lastSaved = start;
    m_player->load(url, start);
}

void PlaybackCoordinator::recordStart(const QString &key, const QString &itemID, const QString &title,
                                      const QUrl &url, const std::optional<QUrl> &thumbnail,
                                      const std::optional<QString> &source, double start)
{
    if (!m_library)
        return;
    const auto stored = m_library->entry(key);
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

// ---- Stream start, answers and end --------------------------------------------

bool PlaybackCoordinator::backendReady() const
{
    return m_flow->backend() && m_settings;
}

void PlaybackCoordinator::playFromSearchResult(const StreamRequest &request)
{
    if (!backendReady())
        return;

    TorrentResult result = request.result;
    if (!request.skipVariants) {
        const QList<TorrentResult> variants = QualityPicker::variants(result, m_allResults());
        bool matched = false;
        if (request.quality) {
            for (const TorrentResult &variant : variants) {
                if (variant.quality() == *request.quality) {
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

    if (result.seeders && *result.seeders == 0 && !request.ignoreZeroSeeders) {
        setZeroSeedPrompt(ZeroSeedPrompt{QUuid::createUuid(), result, request.quality});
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
    m_flow->begin(result.title);
    setNowPlaying(NowPlaying{kPendingKeyPrefix + key, result.title, std::nullopt});
    m_presentPlayer();
    m_flow->run(result);
}

void PlaybackCoordinator::openStream(const ReadyStream &stream)
{
    // What is playing stays the pending stream until the picture shows: a
    // stream that fails while it fills leaves no history entry.
    saveNow();
    const auto stored = m_library ? m_library->entry(stream.key) : std::nullopt;
    m_openedStream = stream;
    m_openedStart = PlaybackRules::resumeStart(stored);
    m_subtitles->reset({});
    m_lastSaved = m_openedStart;
    m_player->load(stream.url, m_openedStart);
}

void PlaybackCoordinator::streamPlaying()
{
    if (const auto stream = std::exchange(m_openedStream, std::nullopt)) {
        recordStart(stream->key, stream->itemID, stream->title, stream->url, std::nullopt, stream->source,
                    m_openedStart);
        setNowPlaying(NowPlaying{stream->key, stream->title, std::nullopt});
    }
    if (m_activeRowKey)
        setRowState(*m_activeRowKey, RowState::makePlaying());
    m_presentPlayer();
}

bool PlaybackCoordinator::playerOpensStream() const
{
    return m_flow->isOpening() && activeStreamURL() && m_player->currentURL() == *activeStreamURL();
}

void PlaybackCoordinator::pickFile(int index)
{
    pickFile(index < 0 ? std::nullopt : std::optional<int>(index));
}

void PlaybackCoordinator::endStream()
{
    stopExternalProcess();
    // A stream that plays keeps the player for the caller (it saves the
    // position first); one that is still opening takes it along.
    if (playerOpensStream())
        m_player->stop();
    m_openedStream.reset();
    m_flow->end();
    if (m_activeRowKey && !m_rowStates.value(*m_activeRowKey).failed())
        setRowState(*m_activeRowKey, std::nullopt);
    m_activeRowKey.reset();
}

void PlaybackCoordinator::retryLastRequest()
{
    if (!lastRequest())
        return;
    const TorrentResult request = *lastRequest();
    endStream();
    playFromSearchResult({.result = request, .skipVariants = true, .ignoreZeroSeeders = true});
}

void PlaybackCoordinator::answerZeroSeedPrompt(bool tryAnyway)
{
    const auto prompt = m_zeroSeedPrompt;
    setZeroSeedPrompt(std::nullopt);
    if (tryAnyway && prompt) {
        playFromSearchResult(
            {.result = prompt->result, .quality = prompt->quality, .skipVariants = true, .ignoreZeroSeeders = true});
    }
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
    if (!activeSession() || !activeStreamURL() || (stream() && stream()->failure))
        return;
    const QUrl url = *activeStreamURL();

    const std::optional<QString> mpv = ExternalPlayer::findMpv(m_externalSearch);
    const std::optional<QString> vlc = ExternalPlayer::findVlc(m_externalSearch);
    // Without its playlist no player can be given the stream.
    const std::optional<ExternalPlayer::PrivatePlaylist> playlist =
        mpv || vlc ? ExternalPlayer::writePlaylist(url) : std::nullopt;

    if (mpv && playlist) {
        auto *process = new QProcess(this);
        process->setProgram(*mpv);
        process->setArguments(ExternalPlayer::mpvArguments(playlist->path));
        process->setProcessEnvironment(ExternalPlayer::environment());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // The playlist goes when mpv ends, or at the latest with the process
        // object (the connection holds the folder).
        connect(process, &QProcess::finished, process, [folder = playlist->folder] { folder->remove(); });
        process->start();
        if (process->waitForStarted(int(kExternalStartWait.count()))) {
            // One external player per stream: one started before goes.
            stopExternalProcess();
            m_externalProcess = process;
            m_flow->setNotice(ExternalPlayer::kMpvNotice);
            m_player->stop();
            m_player->clearError();
            m_flow->playerStarted();
            return;
        }
        process->deleteLater();
    }

    if (vlc && playlist) {
        QProcess launcher;
        launcher.setProgram(ExternalPlayer::vlcLauncher());
        launcher.setArguments(ExternalPlayer::vlcLauncherArguments(*vlc, *playlist));
        launcher.setProcessEnvironment(ExternalPlayer::environment());
        if (launcher.startDetached()) {
            // From here the launcher removes the folder once VLC has ended.
            playlist->folder->setAutoRemove(false);
            m_flow->setNotice(ExternalPlayer::kVlcNotice);
            m_player->stop();
            m_player->clearError();
            m_flow->playerStarted();
            return;
        }
    }

    fail(StreamFailure::unsupported());
}

} // namespace varmel
