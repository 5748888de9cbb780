#include "shell/app_state.h"

#include "engine/torrent_engine.h"
#include "playback/playback_coordinator.h"
#include "playback/playback_actions.h"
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

#include <QCoro/QCoroProcess>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace varmel {

namespace {

AppState *s_instance = nullptr;

constexpr std::chrono::milliseconds kXdgMimeTimeout{5'000};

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

DesktopHandlers DesktopHandlers::system()
{
    DesktopHandlers handlers;
    handlers.handlerFor = [](QString mimeType) -> QCoro::Task<QString> {
        QProcess process;
        process.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
        if (!co_await qCoro(process).waitForStarted())
            co_return QString();
        co_await qCoro(process).waitForFinished(kXdgMimeTimeout);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            co_return QString();
        }
        co_return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    handlers.open = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return handlers;
}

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
    connect(m_inspection, &TorrentInspection::noticeRaised, this, [this](const QString &text) { setNotice(text); });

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

// Downloads and hand-offs

void AppState::download(const ArchiveFile &file, const MediaItem &item)
{
    if (const std::optional<QString> message = m_downloads->start(item.title, file.url, file.size)) {
        setNotice(*message);
        return;
    }
    setSection(SidebarSection::downloads);
    setSelectedItem(std::nullopt);
}

QCoro::Task<> AppState::openExternally(QUrl url)
{
    const bool magnet = url.scheme() == QLatin1String("magnet");
    const QString mimeType = magnet ? QStringLiteral("x-scheme-handler/magnet")
                                    : QStringLiteral("application/x-bittorrent");
    QPointer<AppState> self(this);
    const QString handler = co_await m_desktop.handlerFor(mimeType);
    if (!self)
        co_return;
    // This program registers itself for both; handing a link back to
    // itself would only open the inspector again.
    if (!handler.isEmpty() && handler != QLatin1String("varmel.desktop")) {
        m_desktop.open(url);
        co_return;
    }
    const QString kind = magnet ? QStringLiteral("magnet links") : QStringLiteral(".torrent files");
    setNotice(QStringLiteral("No app on this computer is registered to open %1. Install a BitTorrent client to use it.")
                  .arg(kind));
}

void AppState::openExternallyUrl(const QUrl &url)
{
    openExternally(url);
}

void AppState::openLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        setNotice(kOnlyWebLinksNotice);
        return;
    }
    m_desktop.open(url);
}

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
    PlaybackActions::stopPlayback(m_playback);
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

} // namespace varmel
