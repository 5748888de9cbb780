#pragma once

#include "engine/torrent_info.h"
#include "playback/stream_types.h"
#include "playback/video_player_manager.h"
#include "screens/inspector/torrent_inspection.h"
#include "screens/sidebar_section.h"
#include "shell/collection.h"
#include "shell/list_models.h"
#include "storage/library_store.h"
#include "storage/models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace varmel {

class CacheManager;
class DownloadManager;
class LibraryStore;
class PlaybackCoordinator;
class ProviderRegistry;
class SearchAggregator;
class SettingsStore;
class TorrentEngine;

// Which program the desktop opens a kind of link or file with. Tests give
// their own answer; the default asks xdg-mime.
struct DesktopHandlers {
    // The desktop entry ("transmission-gtk.desktop") registered for a MIME
    // type ("x-scheme-handler/magnet"), or empty when there is none.
    std::function<QCoro::Task<QString>(QString mimeType)> handlerFor;
    // Hands a URL to the desktop; the outcome is not reported.
    std::function<void(const QUrl &)> open;

    static DesktopHandlers system();
};

// The application model: owns the long-lived objects of the program, holds
// the navigation, sheet, notice and catalogue-list state the views observe,
// and offers the operations they call. One per process, on the GUI thread.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int sectionIndex READ sectionIndex WRITE chooseSectionIndex NOTIFY sectionChanged)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
    Q_PROPERTY(bool hasSelectedItem READ hasSelectedItem NOTIFY selectedItemChanged)
    Q_PROPERTY(QString selectedItemId READ selectedItemId NOTIFY selectedItemChanged)
    Q_PROPERTY(QString selectedItemTitle READ selectedItemTitle NOTIFY selectedItemChanged)
    Q_PROPERTY(bool showPlayer READ showPlayer WRITE setShowPlayer NOTIFY showPlayerChanged)
    // Something is loaded in the player (the mini player shows).
    Q_PROPERTY(bool hasNowPlaying READ hasNowPlaying NOTIFY nowPlayingChanged)
    // The full-window player replaces the section's screen.
    Q_PROPERTY(bool playerScreenShown READ playerScreenShown NOTIFY nowPlayingChanged)
    Q_PROPERTY(bool hasZeroSeedPrompt READ hasZeroSeedPrompt NOTIFY zeroSeedPromptChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool hasInspector READ hasInspector NOTIFY inspectorChanged)
    Q_PROPERTY(QString inspectorName READ inspectorName NOTIFY inspectorChanged)
    // The torrent inspector's state and operations, shared by its sheet, the
    // screens that open it and links opened on the desktop.
    Q_PROPERTY(varmel::TorrentInspection *inspection READ inspection CONSTANT)
    Q_PROPERTY(QString homeError READ homeErrorText NOTIFY homeErrorChanged)
    Q_PROPERTY(bool homeLoading READ homeLoading NOTIFY homeLoadingChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY searchErrorChanged)
    Q_PROPERTY(bool discoverLoading READ discoverLoading NOTIFY discoverLoadingChanged)
    Q_PROPERTY(QString collectionId READ collectionId NOTIFY collectionChanged)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY suggestionsChanged)

    Q_PROPERTY(varmel::SidebarModel *sidebarModel READ sidebarModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *featuredModel READ featuredModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *popularModel READ popularModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *searchResultsModel READ searchResultsModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *discoverResultsModel READ discoverResultsModel CONSTANT)
    Q_PROPERTY(varmel::CollectionListModel *collectionsModel READ collectionsModel CONSTANT)

public:
    // The catalogue requests of the operations.
    static constexpr int kShelfRows = 24;
    static constexpr int kSearchRows = 60;
    static inline const QString kFeaturedQuery = QStringLiteral("collection:(feature_films)");
    static inline const QString kDownloadsSort = QStringLiteral("downloads desc");
    static inline const QString kWeekSort = QStringLiteral("week desc");
    // Derived lists.
    static constexpr qsizetype kRecentlyViewedCount = 20;
    static constexpr qsizetype kSuggestionCount = 10;
    static constexpr qsizetype kSuggestionMinLength = 3;
    static constexpr qsizetype kSuggestionMaxLength = 23;

    // Texts of the notices.
    static inline const QString kOnlyWebLinksNotice =
        QStringLiteral("Only web links (http or https) can be opened from Varmel.");

    // Creates the long-lived objects in the program's start-up order and
    // wires them. The argument keeps QML from making an object of its own.
    explicit AppState(QObject *parent);
    // Tests play without a window or sound.
    AppState(VideoPlayerManager::Output output, QObject *parent);
    ~AppState() override;

    // The one instance, for the QML singleton.
    static AppState *instance();
    static AppState *create(QQmlEngine *, QJSEngine *);

    SettingsStore *settings() const { return m_settings; }
    LibraryStore *library() const { return m_library; }
    CacheManager *cache() const { return m_cache; }
    DownloadManager *downloads() const { return m_downloads; }
    ProviderRegistry *registry() const { return m_registry; }
    SearchAggregator *aggregator() const { return m_aggregator; }
    PlaybackCoordinator *playback() const { return m_playback; }
    TorrentEngine *engine() const { return m_engine; }

    // Navigation and presentations.
    SidebarSection section() const { return m_section; }
    void setSection(SidebarSection section);
    // The sidebar's writer: none means Home; always leaves the full-window player.
    void chooseSection(std::optional<SidebarSection> section);
    int sectionIndex() const { return int(m_section); }
    void chooseSectionIndex(int index);
    QString sectionTitle() const { return rawValue(m_section); }

    const std::optional<MediaItem> &selectedItem() const { return m_selectedItem; }
    void setSelectedItem(const std::optional<MediaItem> &item);
    bool hasSelectedItem() const { return m_selectedItem.has_value(); }
    QString selectedItemId() const { return m_selectedItem ? m_selectedItem->id : QString(); }
    QString selectedItemTitle() const { return m_selectedItem ? m_selectedItem->title : QString(); }
    // Opens the item sheet for a row of one of the catalogue lists.
    Q_INVOKABLE void selectItem(varmel::MediaItemListModel *model, int row);
    Q_INVOKABLE void clearSelectedItem() { setSelectedItem(std::nullopt); }
    // A screen's chosen catalogue item (a MediaItem) opens the item sheet.
    Q_INVOKABLE void chooseItem(const QVariant &item);

    bool showPlayer() const { return m_showPlayer; }
    void setShowPlayer(bool show);
    bool hasNowPlaying() const;
    bool playerScreenShown() const { return m_showPlayer && hasNowPlaying(); }
    bool hasZeroSeedPrompt() const;
    // The zero-seeder alert: "Try anyway" streams the prompt's result as it
    // is; any answer clears the prompt. Nothing when no prompt is held.
    Q_INVOKABLE void answerZeroSeedPrompt(bool tryAnyway);

    const std::optional<QString> &notice() const { return m_notice; }
    void setNotice(const std::optional<QString> &notice);
    bool hasNotice() const { return m_notice.has_value(); }
    QString noticeText() const { return m_notice.value_or(QString()); }
    Q_INVOKABLE void dismissNotice() { setNotice(std::nullopt); }

    TorrentInspection *inspection() const { return m_inspection; }
    const std::optional<TorrentInfo> &inspector() const { return m_inspection->current(); }
    bool hasInspector() const { return m_inspection->active(); }
    QString inspectorName() const { return m_inspection->name(); }
    Q_INVOKABLE void closeInspector() { m_inspection->close(); }

    // Catalogue lists.
    const QList<MediaItem> &featured() const { return m_featuredModel->items(); }
    const QList<MediaItem> &popular() const { return m_popularModel->items(); }
    const std::optional<QString> &homeError() const { return m_homeError; }
    QString homeErrorText() const { return m_homeError.value_or(QString()); }
    bool homeLoading() const { return m_homeLoading; }
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &query);
    const QList<MediaItem> &searchResults() const { return m_searchResultsModel->items(); }
    bool searching() const { return m_searching; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    QString searchErrorText() const { return m_searchError.value_or(QString()); }
    const QList<MediaItem> &discoverResults() const { return m_discoverResultsModel->items(); }
    bool discoverLoading() const { return m_discoverLoading; }
    const std::optional<Collection> &collection() const { return m_collection; }
    QString collectionId() const { return m_collection ? m_collection->id : QString(); }

    static const QList<Collection> &collections() { return discoverCollections(); }
    // The 20 newest history entries that are not local files.
    QList<HistoryEntry> recentlyViewed() const;
    // The ten most frequent subjects of the two Home shelves.
    QStringList suggestions() const;
    static QStringList suggestions(const QList<MediaItem> &featured, const QList<MediaItem> &popular);

    // Catalogue operations. A load started later supersedes an earlier one of
    // the same kind: the earlier one's answer, failure included, is dropped.
    QCoro::Task<> loadHome();
    QCoro::Task<> runSearch();
    void searchFor(const QString &query);
    QCoro::Task<> loadCollection(Collection collection);
    // The same operations for QML, which cannot wait for them.
    Q_INVOKABLE void requestHome();
    Q_INVOKABLE void requestSearch();
    Q_INVOKABLE void searchForText(const QString &query) { searchFor(query); }
    Q_INVOKABLE void requestCollection(int index);

    // Downloads a catalogue file; a message of the download manager becomes
    // the notice, else the Downloads section shows the new download.
    void download(const ArchiveFile &file, const MediaItem &item);

    // Hands a magnet link or torrent file to the desktop's BitTorrent client.
    QCoro::Task<> openExternally(QUrl url);
    Q_INVOKABLE void openExternallyUrl(const QUrl &url);
    // Opens a web page (a licence, a source page) with the desktop; anything
    // but http(s) is refused with a notice.
    Q_INVOKABLE void openLink(const QUrl &url);

    // Handles links and files given on the command line or forwarded by a
    // second start: magnet links go to the inspector, local .torrent files
    // are read and shown, everything else is ignored.
    void openArguments(const QStringList &arguments);
    // One opened link or file; the raw text, since the magnet test is
    // case-sensitive and QUrl lower-cases schemes.
    void openArgument(const QString &argument);


    // The Playback menu's commands. With nothing loaded they change nothing.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void skipForward();
    Q_INVOKABLE void volumeUp();
    Q_INVOKABLE void volumeDown();
    Q_INVOKABLE void toggleMute();
    // Saves the position, ends any stream, stops the player, clears the
    // subtitles and what is playing, and leaves the full-window player.
    Q_INVOKABLE void stopPlayback();

    // For quitting: stores what is playing, ends the stream, stops the player
    // and every torrent session and joins their threads.
    void shutdown();

    void setDesktopHandlers(DesktopHandlers handlers) { m_desktop = std::move(handlers); }

    // Plays a catalogue file: ends a running torrent stream and stores the
    // position of what played before, records the history entry at its
    // resume position and shows the player.
    void play(const ArchiveFile &file, const MediaItem &item, const QList<ArchiveFile> &subtitles);

    SidebarModel *sidebarModel() const { return m_sidebarModel; }
    MediaItemListModel *featuredModel() const { return m_featuredModel; }
    MediaItemListModel *popularModel() const { return m_popularModel; }
    MediaItemListModel *searchResultsModel() const { return m_searchResultsModel; }
    MediaItemListModel *discoverResultsModel() const { return m_discoverResultsModel; }
    CollectionListModel *collectionsModel() const { return m_collectionsModel; }

signals:
    void sectionChanged();
    void selectedItemChanged();
    void showPlayerChanged();
    void nowPlayingChanged();
    void zeroSeedPromptChanged();
    void noticeChanged();
    void inspectorChanged();
    void homeErrorChanged();
    void homeLoadingChanged();
    void searchQueryChanged();
    void searchingChanged();
    void searchErrorChanged();
    void discoverLoadingChanged();
    void collectionChanged();
    void suggestionsChanged();
    // Featured, popular, search or Discover results changed.
    void catalogueListsChanged();

private:
    // Stores and announces a changed value; an equal one changes nothing.
    template <typename T>
    void assign(T &field, const T &value, void (AppState::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    void setHomeError(const std::optional<QString> &error);
    void setHomeLoading(bool loading);
    void setSearching(bool value);
    void setSearchError(const std::optional<QString> &error);
    void setDiscoverLoading(bool value);
    void setFeatured(const QList<MediaItem> &items);
    void setPopular(const QList<MediaItem> &items);

    SettingsStore *m_settings = nullptr;
    LibraryStore *m_library = nullptr;
    SearchAggregator *m_aggregator = nullptr;
    CacheManager *m_cache = nullptr;
    DownloadManager *m_downloads = nullptr;
    ProviderRegistry *m_registry = nullptr;
    PlaybackCoordinator *m_playback = nullptr;
    TorrentEngine *m_engine = nullptr;
    TorrentInspection *m_inspection = nullptr;

    SidebarSection m_section = SidebarSection::home;
    std::optional<MediaItem> m_selectedItem;
    bool m_showPlayer = false;
    std::optional<QString> m_notice;
    std::optional<QString> m_homeError;
    bool m_homeLoading = false;
    QString m_searchQuery;
    bool m_searching = false;
    std::optional<QString> m_searchError;
    bool m_discoverLoading = false;
    std::optional<Collection> m_collection;

    // Generation of the latest load of each kind; an answer of an older one
    // is dropped.
    quint64 m_homeGeneration = 0;
    quint64 m_searchGeneration = 0;
    quint64 m_collectionGeneration = 0;

    DesktopHandlers m_desktop = DesktopHandlers::system();

    SidebarModel *m_sidebarModel;
    MediaItemListModel *m_featuredModel;
    MediaItemListModel *m_popularModel;
    MediaItemListModel *m_searchResultsModel;
    MediaItemListModel *m_discoverResultsModel;
    CollectionListModel *m_collectionsModel;
};

} // namespace varmel
