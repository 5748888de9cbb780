#include "shell/app_state.h"

#include "engine/torrent_engine.h"
#include "playback/playback_coordinator.h"
#include "playback/player_actions.h"
#include "playback/player_texts.h"
#include "playback/subtitle_manager.h"
#include "providers/provider_registry.h"
#include "providers/search_aggregator.h"
#include "screens/error_text.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QQmlEngine>

#include <algorithm>

namespace varmel {

namespace {

AppState *s_instance = nullptr;

} // namespace

AppState::AppState(QObject *parent) : AppState(VideoPlayerManager::Output::Screen, parent) {}

AppState::AppState(VideoPlayerManager::Output output, QObject *parent) : QObject(parent)
{
    // The program's start-up order.
    m_settings = new SettingsStore();
    m_library = new LibraryStore();
    m_aggregator = new SearchAggregator();
    m_cache = new CacheManager(m_settings);
    m_downloads = new DownloadManager(m_settings);
    m_registry = new ProviderRegistry(m_settings);
    m_playback = new PlaybackCoordinator(m_library, output);
    m_engine = new TorrentEngine(m_settings, m_cache);
    m_inspection = new TorrentInspection(m_cache, this);
    connect(m_inspection, &TorrentInspection::changed, this, &AppState::inspectorChanged);
    m_handoff = new DesktopHandoff(this);
    const auto notice = [this](const QString &text) { setNotice(text); };
    connect(m_inspection, &TorrentInspection::noticeRaised, this, notice);
    connect(m_handoff, &DesktopHandoff::noticeRaised, this, notice);

    m_playback->setEngine(m_engine);
    m_playback->setSettings(m_settings);
    SearchAggregator *aggregator = m_aggregator;
    m_playback->setAllResults([aggregator] { return aggregator->results(); });
    QPointer<AppState> self(this);
    m_playback->setPresentPlayer([self] {
        if (self)
            self->setShowPlayer(true);
    });
    connect(m_playback, &PlaybackCoordinator::nowPlayingChanged, this, &AppState::nowPlayingChanged);
    connect(this, &AppState::showPlayerChanged, this, &AppState::nowPlayingChanged);
    connect(m_playback, &PlaybackCoordinator::zeroSeedPromptChanged, this, &AppState::zeroSeedPromptChanged);

    m_sidebarModel = new SidebarModel(this);
    m_historyModel = new HistoryListModel(this);
    m_downloadTasksModel = new DownloadTaskListModel(this);
    m_savedFilesModel = new SavedFileListModel(this);
    m_sessionsModel = new SessionListModel(this);
    m_providersModel = new ProviderConfigListModel(this);
    connectModels();

    if (!s_instance)
        s_instance = this;
}

AppState::~AppState()
{
    if (s_instance == this)
        s_instance = nullptr;
    // Reverse start-up order: each object goes before the ones it uses.
    // The coordinator's stream holds a session of the engine: it ends first.
    delete m_playback;
    delete m_engine;
    delete m_registry;
    delete m_downloads;
    delete m_cache;
    delete m_aggregator;
    delete m_library;
    delete m_settings;
}

AppState *AppState::instance()
{
    return s_instance;
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(s_instance, QQmlEngine::CppOwnership);
    return s_instance;
}

void AppState::connectModels()
{
    const auto history = [this] { m_historyModel->setEntries(m_library->history()); };
    connect(m_library, &LibraryStore::historyChanged, this, history);
    history();

    const auto tasks = [this] { m_downloadTasksModel->setTasks(m_downloads->tasks()); };
    connect(m_downloads, &DownloadManager::tasksChanged, this, tasks);
    tasks();
    const auto saved = [this] { m_savedFilesModel->setFiles(m_downloads->saved()); };
    connect(m_downloads, &DownloadManager::savedChanged, this, saved);
    saved();

    const auto sessions = [this] { m_sessionsModel->setEntries(m_engine->entries()); };
    connect(m_engine, &TorrentEngine::entriesChanged, this, sessions);
    sessions();

    const auto providers = [this] { m_providersModel->setProviders(m_settings->providers()); };
    connect(m_settings, &SettingsStore::providersChanged, this, providers);
    providers();
}

// Navigation and presentations

void AppState::setSection(SidebarSection section)
{
    assign(m_section, section, &AppState::sectionChanged);
}

void AppState::chooseSection(std::optional<SidebarSection> section)
{
    setSection(section.value_or(SidebarSection::home));
    setShowPlayer(false);
}

void AppState::chooseSectionIndex(int index)
{
    if (index >= 0 && index < int(kAllSidebarSections.size()))
        chooseSection(kAllSidebarSections[size_t(index)]);
    else
        chooseSection(std::nullopt);
}

void AppState::setSelectedItem(const std::optional<MediaItem> &item)
{
    assign(m_selectedItem, item, &AppState::selectedItemChanged);
}

void AppState::chooseItem(const QVariant &item)
{
    if (item.canConvert<MediaItem>())
        setSelectedItem(item.value<MediaItem>());
}

QVariant AppState::selectedItemValue() const
{
    return m_selectedItem ? QVariant::fromValue(*m_selectedItem) : QVariant();
}

void AppState::setShowPlayer(bool show)
{
    assign(m_showPlayer, show, &AppState::showPlayerChanged);
}

bool AppState::hasNowPlaying() const
{
    return m_playback->nowPlaying().has_value();
}

bool AppState::hasZeroSeedPrompt() const
{
    return m_playback->zeroSeedPrompt().has_value();
}

void AppState::answerZeroSeedPrompt(bool tryAnyway)
{
    m_playback->answerZeroSeedPrompt(tryAnyway);
}

void AppState::setNotice(const std::optional<QString> &notice)
{
    assign(m_notice, notice, &AppState::noticeChanged);
}


// Opened links and files

void AppState::openArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments)
        openArgument(argument);
}

void AppState::openArgument(const QString &argument)
{
    // The scheme as written: "MAGNET:" is not a magnet link.
    const qsizetype colon = argument.indexOf(u':');
    const QString scheme = colon > 0 ? argument.left(colon) : QString();
    if (scheme == QLatin1String("magnet")) {
        m_inspection->inspectMagnet(argument);
        return;
    }
    // Only local files: a web address given on the command line is not
    // fetched.
    QString path;
    if (QFileInfo::exists(argument)) {
        path = argument;
    } else if (scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        const QUrl url(argument);
        if (!url.isLocalFile())
            return;
        path = url.toLocalFile();
    } else {
        return;
    }
    if (QFileInfo(path).suffix().toLower() != QLatin1String("torrent"))
        return;
    m_inspection->inspectTorrentFile(path);
}

QList<SubtitleTrack> AppState::siblingSubtitles(const QUrl &video)
{
    const QFileInfo info(video.toLocalFile());
    const QString base = info.completeBaseName();
    QDir folder = info.dir();
    folder.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    folder.setSorting(QDir::Unsorted);
    if (!folder.exists())
        return {};
    QList<SubtitleTrack> out;
    for (const QFileInfo &entry : folder.entryInfoList()) {
        const QString extension = entry.suffix().toLower();
        if (extension != QLatin1String("srt") && extension != QLatin1String("vtt"))
            continue;
        if (!entry.fileName().startsWith(base, Qt::CaseSensitive))
            continue;
        out.append({entry.fileName(), QUrl::fromLocalFile(entry.absoluteFilePath())});
    }
    return out;
}

// Playback menu

void AppState::togglePlayback()
{
    m_playback->player()->toggle();
}

void AppState::skipBack()
{
    PlayerActions::skip(m_playback->player(), -PlayerTexts::kSkipSeconds);
}

void AppState::skipForward()
{
    PlayerActions::skip(m_playback->player(), PlayerTexts::kSkipSeconds);
}

void AppState::volumeUp()
{
    m_playback->player()->adjustVolume(PlayerTexts::kVolumeStep);
}

void AppState::volumeDown()
{
    m_playback->player()->adjustVolume(-PlayerTexts::kVolumeStep);
}

void AppState::toggleMute()
{
    PlayerActions::toggleMute(m_playback->player());
}

void AppState::stopPlayback()
{
    PlayerActions::stopPlayback(m_playback);
    setShowPlayer(false);
}

void AppState::shutdown()
{
    stopPlayback();
    m_engine->shutdown();
}

// Playing

void AppState::playLocal(const SavedFile &file)
{
    m_playback->endStream();
    const QFileInfo info(file.path());
    const QList<SubtitleTrack> tracks = siblingSubtitles(file.url);
    m_playback->saveNow();
    m_playback->startItem(QStringLiteral("local|") + info.fileName(), QStringLiteral("local"), info.completeBaseName(),
                          file.url, std::nullopt, tracks);
    setShowPlayer(true);
}

void AppState::resume(const HistoryEntry &entry)
{
    // A magnet link restarts the stream flow, which ends the old stream itself.
    if (!entry.source.startsWith(QLatin1String("magnet:")))
        m_playback->endStream();
    m_playback->play(entry);
    if (entry.isLocal)
        m_playback->subtitles()->reset(siblingSubtitles(QUrl::fromLocalFile(entry.source)));
    setShowPlayer(true);
}

void AppState::playLocalAt(SavedFileListModel *model, int row)
{
    if (model && row >= 0 && row < model->count())
        playLocal(model->files()[row]);
}

void AppState::resumeAt(HistoryListModel *model, int row)
{
    if (model && row >= 0 && row < model->count())
        resume(model->entries()[row]);
}

} // namespace varmel
