#pragma once

#include "playback/playback_coordinator.h"
#include "providers/latest_load.h"
#include "screens/catalogue/media_item_list_model.h"
#include "screens/home/home_shelf_models.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The Home screen's state: the two catalogue shelves and their load, the
// suggestions drawn from them, and the rows kept current from the watch
// history and the downloads folder. Taps play through the coordinator.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::LibraryStore *library READ library WRITE setLibrary NOTIFY servicesChanged)
    Q_PROPERTY(varmel::DownloadManager *downloads READ downloads WRITE setDownloads NOTIFY servicesChanged)
    Q_PROPERTY(varmel::PlaybackCoordinator *playback READ playback WRITE setPlayback NOTIFY servicesChanged)

    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    // "Loading catalog…" shows while loading and nothing is featured yet.
    Q_PROPERTY(bool loadingShown READ loadingShown NOTIFY sectionsChanged)
    // The error block shows only while both catalogue shelves are empty.
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY sectionsChanged)

    Q_PROPERTY(varmel::HistoryShelfModel *continueWatching READ continueWatchingModel CONSTANT)
    Q_PROPERTY(varmel::SuggestionListModel *suggestions READ suggestionsModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *featured READ featuredModel CONSTANT)
    Q_PROPERTY(varmel::MediaItemListModel *popular READ popularModel CONSTANT)
    Q_PROPERTY(varmel::HistoryShelfModel *recentlyViewed READ recentlyViewedModel CONSTANT)
    Q_PROPERTY(varmel::SavedFileShelfModel *recentlyAdded READ recentlyAddedModel CONSTANT)

public:
    static constexpr qsizetype kContinueWatchingCount = 20;
    static constexpr qsizetype kRecentlyViewedCount = 20;
    static constexpr qsizetype kRecentlyAddedCount = 15;
    static constexpr qsizetype kSuggestionCount = 10;
    static constexpr qsizetype kSuggestionMinLength = 3;
    static constexpr qsizetype kSuggestionMaxLength = 23;

    explicit HomeController(QObject *parent = nullptr);
    HomeController(LibraryStore *library, DownloadManager *downloads, PlaybackCoordinator *playback,
                   QObject *parent = nullptr);

    LibraryStore *library() const { return m_library; }
    void setLibrary(LibraryStore *library);
    DownloadManager *downloads() const { return m_downloads; }
    void setDownloads(DownloadManager *downloads);
    PlaybackCoordinator *playback() const { return m_playback; }
    void setPlayback(PlaybackCoordinator *playback);

    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    // As shown, cut: it may quote the catalogue's answer.
    QString errorText() const;
    bool loadingShown() const { return m_loading && featured().isEmpty(); }
    bool errorShown() const { return m_error && featured().isEmpty() && popular().isEmpty(); }

    const QList<MediaItem> &featured() const { return m_featured->items(); }
    const QList<MediaItem> &popular() const { return m_popular->items(); }
    // The 20 newest history entries that are not local files.
    static QList<HistoryEntry> recentlyViewed(const QList<HistoryEntry> &history);
    // The ten most frequent subjects of the two shelves, trimmed of blanks,
    // lower case, 3 to 23 characters long.
    static QStringList suggestions(const QList<MediaItem> &featured, const QList<MediaItem> &popular);

    // Loads both shelves at once unless both are filled; each shelf is set
    // as soon as its answer arrives. A later load supersedes an earlier one,
    // whose answers (failures included) are dropped.
    QCoro::Task<> loadHome();
    Q_INVOKABLE void requestHome();

    // A history card of Continue Watching or Recently Viewed, a saved file.
    Q_INVOKABLE void resumeContinueWatching(int row);
    Q_INVOKABLE void resumeRecentlyViewed(int row);
    Q_INVOKABLE void playRecentlyAdded(int row);
    // A suggestion button: asks for a catalogue search of the stored keyword.
    Q_INVOKABLE void searchSuggestion(int row);

    HistoryShelfModel *continueWatchingModel() const { return m_continueWatching; }
    SuggestionListModel *suggestionsModel() const { return m_suggestions; }
    MediaItemListModel *featuredModel() const { return m_featured; }
    MediaItemListModel *popularModel() const { return m_popular; }
    HistoryShelfModel *recentlyViewedModel() const { return m_recentlyViewed; }
    SavedFileShelfModel *recentlyAddedModel() const { return m_recentlyAdded; }

signals:
    void servicesChanged();
    void loadingChanged();
    void errorChanged();
    void sectionsChanged();
    // Something began to play: the player shows.
    void playStarted();
    // A catalogue search for the keyword, on the Search screen.
    void searchRequested(const QString &query);

private:
    void setLoading(bool loading);
    void setError(const std::optional<QString> &error);
    void setShelf(MediaItemListModel *shelf, const QList<MediaItem> &items);
    void refreshHistory();
    void refreshSaved();
    void resume(HistoryEntry entry);

    QPointer<LibraryStore> m_library;
    QPointer<DownloadManager> m_downloads;
    QPointer<PlaybackCoordinator> m_playback;

    bool m_loading = false;
    std::optional<QString> m_error;
    LatestLoad m_load;

    HistoryShelfModel *m_continueWatching;
    SuggestionListModel *m_suggestions;
    MediaItemListModel *m_featured;
    MediaItemListModel *m_popular;
    HistoryShelfModel *m_recentlyViewed;
    SavedFileShelfModel *m_recentlyAdded;
};

} // namespace varmel
