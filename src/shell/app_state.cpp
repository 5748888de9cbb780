#include "shell/app_state.h"

#include "engine/torrent_engine.h"
#include "playback/playback_coordinator.h"
#include "playback/player_actions.h"
#include "playback/player_texts.h"
#include "playback/subtitle_manager.h"
#include "providers/archive_org_provider.h"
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
#include <QTextBoundaryFinder>

#include <algorithm>

namespace varmel {

namespace {

AppState *s_instance = nullptr;

// User-perceived characters (grapheme clusters).
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Spaces and tabs only: line breaks stay.
QString trimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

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
    m_featuredModel = new MediaItemListModel(this);
    m_popularModel = new MediaItemListModel(this);
    m_searchResultsModel = new MediaItemListModel(this);
    m_discoverResultsModel = new MediaItemListModel(this);
    m_collectionsModel = new CollectionListModel(this);
    m_recentlyViewedModel = new HistoryListModel(this);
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
    const auto history = [this] {
        m_historyModel->setEntries(m_library->history());
        m_recentlyViewedModel->setEntries(recentlyViewed());
    };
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

void AppState::selectItem(MediaItemListModel *model, int row)
{
    if (model && row >= 0 && row < model->count())
        setSelectedItem(model->items()[row]);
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


// Catalogue lists

void AppState::setHomeError(const std::optional<QString> &error)
{
    assign(m_homeError, error, &AppState::homeErrorChanged);
}

void AppState::setHomeLoading(bool loading)
{
    assign(m_homeLoading, loading, &AppState::homeLoadingChanged);
}

void AppState::setSearchQuery(const QString &query)
{
    assign(m_searchQuery, query, &AppState::searchQueryChanged);
}

void AppState::setSearching(bool value)
{
    assign(m_searching, value, &AppState::searchingChanged);
}

void AppState::setSearchError(const std::optional<QString> &error)
{
    assign(m_searchError, error, &AppState::searchErrorChanged);
}

void AppState::setDiscoverLoading(bool value)
{
    assign(m_discoverLoading, value, &AppState::discoverLoadingChanged);
}

void AppState::setFeatured(const QList<MediaItem> &items)
{
    m_featuredModel->setItems(items);
    emit suggestionsChanged();
    emit catalogueListsChanged();
}

void AppState::setPopular(const QList<MediaItem> &items)
{
    m_popularModel->setItems(items);
    emit suggestionsChanged();
    emit catalogueListsChanged();
}

QList<HistoryEntry> AppState::recentlyViewed() const
{
    QList<HistoryEntry> out;
    for (const HistoryEntry &entry : m_library->history()) {
        if (out.size() == kRecentlyViewedCount)
            break;
        if (!entry.isLocal)
            out.append(entry);
    }
    return out;
}

QStringList AppState::suggestions() const
{
    return suggestions(featured(), popular());
}

QStringList AppState::suggestions(const QList<MediaItem> &featured, const QList<MediaItem> &popular)
{
    QHash<QString, int> counts;
    QStringList firstSeen;  // keeps equal counts in the order they first appeared
    for (const QList<MediaItem> *shelf : {&featured, &popular}) {
        for (const MediaItem &item : *shelf) {
            for (const QString &subject : item.subjects) {
                const QString keyword = trimBlanks(subject.toLower());
                const qsizetype length = graphemeCount(keyword);
                if (length < kSuggestionMinLength || length > kSuggestionMaxLength)
                    continue;
                if (!counts.contains(keyword))
                    firstSeen.append(keyword);
                ++counts[keyword];
            }
        }
    }
    std::stable_sort(firstSeen.begin(), firstSeen.end(),
                     [&](const QString &a, const QString &b) { return counts[a] > counts[b]; });
    return firstSeen.mid(0, kSuggestionCount);
}

// Catalogue operations

QCoro::Task<> AppState::loadHome()
{
    if (!featured().isEmpty() && !popular().isEmpty())
        co_return;
    const quint64 generation = ++m_homeGeneration;
    QPointer<AppState> self(this);
    setHomeLoading(true);
    setHomeError(std::nullopt);

    const ArchiveOrgProvider catalogue;
    // Both requests start now and run at once; the featured answer is
    // applied first whatever order they end in.
    auto featuredTask = catalogue.search(std::nullopt, kFeaturedQuery, kDownloadsSort, kShelfRows, 1);
    auto popularTask = catalogue.search(std::nullopt, std::nullopt, kWeekSort, kShelfRows, 1);

    std::optional<QList<MediaItem>> featuredItems;
    std::exception_ptr featuredError;
    try {
        featuredItems = co_await std::move(featuredTask);
    } catch (...) {
        featuredError = std::current_exception();
    }
    std::optional<QList<MediaItem>> popularItems;
    std::exception_ptr popularError;
    try {
        popularItems = co_await std::move(popularTask);
    } catch (...) {
        popularError = std::current_exception();
    }
    if (!self || generation != m_homeGeneration)
        co_return;

    if (featuredItems)
        setFeatured(*featuredItems);
    else
        setHomeError(errorText(featuredError));
    if (popularItems)
        setPopular(*popularItems);
    else
        setHomeError(errorText(popularError));
    setHomeLoading(false);
}

QCoro::Task<> AppState::runSearch()
{
    const QString text = m_searchQuery.trimmed();
    if (text.isEmpty())
        co_return;
    const quint64 generation = ++m_searchGeneration;
    QPointer<AppState> self(this);
    setSearching(true);
    setSearchError(std::nullopt);

    std::optional<QList<MediaItem>> items;
    std::exception_ptr error;
    try {
        items = co_await ArchiveOrgProvider().search(text, std::nullopt, kDownloadsSort, kSearchRows, 1);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || generation != m_searchGeneration)
        co_return;

    if (items) {
        m_searchResultsModel->setItems(*items);
    } else {
        m_searchResultsModel->setItems({});
        setSearchError(errorText(error));
    }
    emit catalogueListsChanged();
    setSearching(false);
}

void AppState::searchFor(const QString &query)
{
    setSearchQuery(query);
    setSection(SidebarSection::search);
    requestSearch();
}

QCoro::Task<> AppState::loadCollection(Collection collection)
{
    const quint64 generation = ++m_collectionGeneration;
    QPointer<AppState> self(this);
    if (m_collection != collection) {
        m_collection = collection;
        emit collectionChanged();
    }
    setDiscoverLoading(true);

    QList<MediaItem> items;
    try {
        items = co_await ArchiveOrgProvider().search(std::nullopt, collection.query, kDownloadsSort, kSearchRows, 1);
    } catch (...) {
        // A failed collection shows as an empty one.
    }
    if (!self || generation != m_collectionGeneration)
        co_return;
    m_discoverResultsModel->setItems(items);
    emit catalogueListsChanged();
    setDiscoverLoading(false);
}

void AppState::requestHome()
{
    loadHome();
}

void AppState::requestSearch()
{
    runSearch();
}

void AppState::requestCollection(int index)
{
    if (index >= 0 && index < collections().size())
        loadCollection(collections()[index]);
}

// Downloads

void AppState::download(const ArchiveFile &file, const MediaItem &item)
{
    if (const std::optional<QString> message = m_downloads->start(item.title, file.url, file.size)) {
        setNotice(*message);
        return;
    }
    setSection(SidebarSection::downloads);
    setSelectedItem(std::nullopt);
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

void AppState::play(const ArchiveFile &file, const MediaItem &item, const QList<ArchiveFile> &subtitles)
{
    QList<SubtitleTrack> tracks;
    for (const ArchiveFile &subtitle : subtitles)
        tracks.append(SubtitleTrack{subtitle.name, subtitle.url});
    m_playback->endStream();
    m_playback->saveNow();
    m_playback->startItem(item.id + u'|' + file.name, item.id, item.title, file.url, item.thumbnailURL(), tracks);
    setSelectedItem(std::nullopt);
    setShowPlayer(true);
}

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
