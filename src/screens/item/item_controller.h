#pragma once

#include "playback/playback_coordinator.h"
#include "providers/latest_load.h"
#include "screens/item/archive_file_list_model.h"
#include "storage/download_manager.h"
#include "storage/records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace varmel {

// The item sheet's state: the item it was opened with, its file list loaded
// from the catalogue, and the lines and rows shown from both. The header
// follows the loaded item once it is there. Play and Save go through the
// coordinator and the download manager; what the window does next is
// reported upward.
class ItemController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::PlaybackCoordinator *playback READ playback WRITE setPlayback NOTIFY servicesChanged)
    Q_PROPERTY(varmel::DownloadManager *downloads READ downloads WRITE setDownloads NOTIFY servicesChanged)
    // The item the sheet shows (a MediaItem); setting it loads its files.
    Q_PROPERTY(QVariant item READ itemValue WRITE setItemValue NOTIFY itemChanged)

    // The shown item: the loaded one once the files are there.
    Q_PROPERTY(QString title READ title NOTIFY shownItemChanged)
    Q_PROPERTY(QString yearAndCreator READ yearAndCreator NOTIFY shownItemChanged)
    Q_PROPERTY(QString subjectsLine READ subjectsLine NOTIFY shownItemChanged)
    Q_PROPERTY(bool hasLicense READ hasLicense NOTIFY shownItemChanged)
    Q_PROPERTY(QString licenseTitle READ licenseTitle NOTIFY shownItemChanged)
    // The licence opens in the browser: only an http(s) address does.
    Q_PROPERTY(bool licenseIsLink READ licenseIsLink NOTIFY shownItemChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY shownItemChanged)
    Q_PROPERTY(QUrl thumbnailURL READ thumbnailURL NOTIFY shownItemChanged)

    Q_PROPERTY(FilesState filesState READ filesState NOTIFY filesChanged)
    Q_PROPERTY(QString error READ error NOTIFY filesChanged)
    Q_PROPERTY(QString banner READ banner NOTIFY filesChanged)
    Q_PROPERTY(QString bannerIcon READ bannerIcon NOTIFY filesChanged)
    Q_PROPERTY(varmel::ArchiveFileListModel *playable READ playableModel CONSTANT)
    Q_PROPERTY(varmel::ArchiveFileListModel *otherVideos READ otherVideosModel CONSTANT)
    Q_PROPERTY(int subtitleCount READ subtitleCount NOTIFY filesChanged)
    Q_PROPERTY(QString subtitleNote READ subtitleNote NOTIFY filesChanged)
    Q_PROPERTY(QUrl torrentURL READ torrentURL NOTIFY filesChanged)

public:
    enum class FilesState { Loading, Failed, Loaded };
    Q_ENUM(FilesState)

    static constexpr qsizetype kPlayableRows = 8;
    static constexpr qsizetype kOtherVideoRows = 6;
    static inline const QString kRestrictedBanner =
        QStringLiteral("This item is access-restricted and can't be streamed.");
    static inline const QString kOtherFormatsBanner =
        QStringLiteral("No compatible stream (MP4/M4V/MOV) is available. Other formats can be downloaded.");
    static inline const QString kNoVideoBanner = QStringLiteral("No video files found in this item.");

    explicit ItemController(QObject *parent = nullptr);
    ItemController(PlaybackCoordinator *playback, DownloadManager *downloads, QObject *parent = nullptr);

    PlaybackCoordinator *playback() const { return m_playback; }
    void setPlayback(PlaybackCoordinator *playback);
    DownloadManager *downloads() const { return m_downloads; }
    void setDownloads(DownloadManager *downloads);

    const std::optional<MediaItem> &item() const { return m_item; }
    // Shows the item and loads its files; none empties the sheet. An answer
    // for an earlier item is dropped.
    void setItem(const std::optional<MediaItem> &item);
    QVariant itemValue() const;
    void setItemValue(const QVariant &value);
    const std::optional<ArchiveDetails> &details() const { return m_details; }
    MediaItem shownItem() const;

    QString title() const;
    QString yearAndCreator() const;
    QString subjectsLine() const;
    bool hasLicense() const { return licenseURL().has_value(); }
    QString licenseTitle() const;
    bool licenseIsLink() const;
    // The licence text as an address, when it is one.
    std::optional<QUrl> licenseURL() const;
    QString summary() const;
    // None while the sheet shows no item: no request for a poster of nothing.
    QUrl thumbnailURL() const { return m_item ? shownItem().thumbnailURL() : QUrl(); }

    FilesState filesState() const;
    // As shown, cut: it may quote the catalogue's answer.
    QString error() const;
    QString banner() const;
    QString bannerIcon() const;
    ArchiveFileListModel *playableModel() const { return m_playable; }
    ArchiveFileListModel *otherVideosModel() const { return m_otherVideos; }
    int subtitleCount() const;
    QString subtitleNote() const;
    QUrl torrentURL() const;

    // Streams a row of the Play group in the player, with every subtitle
    // file of the item; nothing on a restricted item.
    Q_INVOKABLE void play(int row);
    // Saves a row of the Play group, or of the download-only group, to the
    // downloads folder; nothing on a restricted item.
    Q_INVOKABLE void save(int row);
    Q_INVOKABLE void saveOther(int row);
    // The item's page and licence in the browser; only http(s) addresses.
    Q_INVOKABLE void openPage();
    Q_INVOKABLE void openLicense();
    Q_INVOKABLE void inspectTorrent();

signals:
    void servicesChanged();
    void itemChanged();
    void shownItemChanged();
    void filesChanged();
    // A file began to play: the sheet closes and the player shows.
    void playStarted();
    // A download began: the sheet closes and the downloads show.
    void downloadStarted();
    void noticeRaised(const QString &text);
    void linkOpened(const QUrl &link);
    void torrentInspected(const QUrl &link);

private:
    QCoro::Task<> load(QString id);
    void applyFiles();
    void startDownload(const ArchiveFile &file);
    void openIfWeb(const QUrl &url);

    QPointer<PlaybackCoordinator> m_playback;
    QPointer<DownloadManager> m_downloads;
    std::optional<MediaItem> m_item;
    std::optional<ArchiveDetails> m_details;
    std::optional<QString> m_error;
    LatestLoad m_load;
    ArchiveFileListModel *m_playable;
    ArchiveFileListModel *m_otherVideos;
};

} // namespace varmel
