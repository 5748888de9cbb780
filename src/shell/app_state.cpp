/*
 * Builds and owns the program's long-lived services in a fixed order and routes their signals into
 * its own notify signals. It also offers QML the navigation, selection, notice and playback
 * operations. Each setter goes through assign, so a signal fires only when the value really
 * changes. The first instance built becomes the singleton that create hands to the QML engine, and
 * it clears that role when destroyed. The destructor deletes the services in reverse, each before
 * the ones it was given.
 */
#include "shell/app_state.h"

#include "engine/torrent_engine.h"
#include "playback/file_dialog_folders.h"
#include "playback/playback_coordinator.h"
#include "playback/player_actions.h"
#include "playback/player_texts.h"
#include "playback/subtitle_manager.h"
#include "providers/provider_registry.h"
#include "providers/shown_text.h"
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

// Set by the first AppState built and cleared only by that same object's destructor, so a later
// instance never takes its place.
AppState *s_instance = nullptr;

} // namespace

AppState::AppState(QObject *parent) : AppState(VideoPlayerManager::Output::Screen, parent) {}

AppState::AppState(VideoPlayerManager::Output output, QObject *parent) : QObject(parent)
{
    // The program's start-up order.
    m_settings = new SettingsStore();
    m_library = new LibraryStore();
    m_aggregator = new SearchAggregator();
    // Settings and the library come first because the cache, downloads, registry, coordinator and
    // engine below receive them in their constructors.
    m_cache = new CacheManager(m_settings);
    m_downloads = new DownloadManager(m_settings);
    m_registry = new ProviderRegistry(m_settings);
    m_playback = new PlaybackCoordinator(m_library, output);
    m_engine = new TorrentEngine(m_settings, m_cache);
    // The inspection, handoff, folders and sidebar model are parented to this object, so QObject's
    // teardown frees them rather than the destructor's deletes.
    m_inspection = new TorrentInspection(m_cache, this);
    connect(m_inspection, &TorrentInspection::changed, this, &AppState::inspectorChanged);
    m_handoff = new DesktopHandoff(this);
    m_dialogFolders = new FileDialogFolders(this);
    const auto notice = [this](const QString &text) { setNotice(text); };
    connect(m_inspection, &TorrentInspection::noticeRaised, this, notice);
    connect(m_handoff, &DesktopHandoff::noticeRaised, this, notice);
    // writeRefused carries no text, so a fixed notice is shown.
    connect(m_settings, &SettingsStore::writeRefused, this, [this] { setNotice(SettingsStore::kTooLargeNotice); });
    connect(m_library, &LibraryStore::saveRefused, this, notice);

    m_playback->setEngine(m_engine);
    m_playback->setSettings(m_settings);
    SearchAggregator *aggregator = m_aggregator;
    // Captures the aggregator rather than this; the destructor deletes the coordinator before the
    // aggregator, so the pointer outlives every call.
    m_playback->setAllResults([aggregator] { return aggregator->results(); });
    // A QPointer turns null once this object is destroyed, so a late request to present the player
    // then does nothing.
    QPointer<AppState> self(this);
    m_playback->setPresentPlayer([self] {
        if (self)
            self->setShowPlayer(true);
    });
    connect(m_playback, &PlaybackCoordinator::nowPlayingChanged, this, &AppState::nowPlayingChanged);
    // playerScreenShown depends on both showPlayer and what is playing, so a change to either must
    // refresh it.
    connect(this, &AppState::showPlayerChanged, this, &AppState::nowPlayingChanged);
    connect(m_playback, &PlaybackCoordinator::zeroSeedPromptChanged, this, &AppState::zeroSeedPromptChanged);

    m_sidebarModel = new SidebarModel(this);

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
    // The instance is not owned by QML, so the engine must not delete it; before any AppState
    // exists this hands QML a null pointer.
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
    // Clears any pending provider row so Settings chosen from the sidebar opens without one.
    assign(m_providerToShow, std::optional<ProviderToShow>(), &AppState::providerToShowChanged);
    setSection(section.value_or(SidebarSection::home));
    setShowPlayer(false);
}

void AppState::showProviderSettings(const QString &providerId, bool openEditor)
{
    // Asked before Settings is made, so it shows the row as it appears.
    const QUuid id = QUuid::fromString(providerId);
    // QUuid::fromString gives a null id for text that is not an identifier, e.g. "abc", which
    // stores nothing and opens Settings alone.
    assign(m_providerToShow, id.isNull() ? std::nullopt : std::optional<ProviderToShow>({id, openEditor}),
           &AppState::providerToShowChanged);
    setSection(SidebarSection::settings);
    setShowPlayer(false);
}

void AppState::chooseSectionIndex(int index)
{
    // An index outside the list, such as -1 or the list's size, falls back to Home.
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
    // A variant that is not a MediaItem leaves the selection as it was.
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

QString AppState::selectedItemTitle() const
{
    return m_selectedItem ? ShownText::cut(m_selectedItem->title) : QString();
}

QString AppState::noticeText() const
{
    return ShownText::cut(m_notice.value_or(QString()));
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
    // A colon at index 0 or no colon gives an empty scheme; "magnet:?xt=…" yields "magnet", while
    // "MAGNET:…" fails the exact match below.
    const QString scheme = colon > 0 ? argument.left(colon) : QString();
    if (scheme == QLatin1String("magnet")) {
        m_inspection->inspectMagnet(argument);
        return;
    }
    // Only local files: a web address given on the command line is not
    // fetched.
    QString path;
    // A name that exists on disk is taken as a path first, even when it contains a colon.
    if (QFileInfo::exists(argument)) {
        path = argument;
    } else if (scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        const QUrl url(argument);
        // A file URL that names a remote host is not local and is ignored.
        if (!url.isLocalFile())
            return;
        path = url.toLocalFile();
    } else {
        return;
    }
    // The suffix is lower-cased, so "Film.TORRENT" is accepted.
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
    PlayerActions::stopPlayback(m_playback);
    // Leaving the full-window player here also fires nowPlayingChanged through the connection made
    // in the constructor.
    setShowPlayer(false);
}

void AppState::shutdown()
{
    // Playback stops before the engine so the coordinator's stream releases its engine session
    // first.
    stopPlayback();
    m_engine->shutdown();
}

} // namespace varmel
