/*
 * Holds the item sheet's state. setItem records the item, clears any loaded details and error,
 * empties the file groups and starts load, which asks the archive catalogue for the item's details
 * under a LatestLoad ticket. Only the newest load may store its details or its error. applyFiles
 * then refills the Play group with the first kPlayableRows playable files and the download-only
 * group with the first kOtherVideoRows other videos. Header lines read shownItem: the loaded item
 * once details arrive, the item passed in until then. Play, save and the link actions check their
 * services and the restriction first, and report what happened through signals.
 */
#include "screens/item/item_controller.h"

#include "playback/playback_coordinator.h"
#include "providers/archive_org_provider.h"
#include "providers/provider_error.h"
#include "screens/catalogue/catalogue_texts.h"
#include "providers/shown_text.h"
#include "storage/download_manager.h"

namespace varmel {

// Without services, play and save do nothing until setPlayback and setDownloads supply them.
ItemController::ItemController(QObject *parent) : ItemController(nullptr, nullptr, parent) {}

ItemController::ItemController(PlaybackCoordinator *playback, DownloadManager *downloads, QObject *parent)
    : QObject(parent),
      m_playback(playback),
      m_downloads(downloads),
      m_playable(new ArchiveFileListModel(this)),
      m_otherVideos(new ArchiveFileListModel(this))
{
}

void ItemController::setPlayback(PlaybackCoordinator *playback)
{
    if (m_playback == playback)
        return;
    m_playback = playback;
    emit servicesChanged();
}

void ItemController::setDownloads(DownloadManager *downloads)
{
    if (m_downloads == downloads)
        return;
    m_downloads = downloads;
    emit servicesChanged();
}

void ItemController::setItem(const std::optional<MediaItem> &item)
{
    // An equal item starts no reload, so details already loaded stay.
    if (item == m_item)
        return;
    m_item = item;
    // Cleared before applyFiles, so the groups empty and filesState reads Loading while the new
    // load runs.
    m_details.reset();
    m_error.reset();
    applyFiles();
    emit itemChanged();
    emit shownItemChanged();
    // With no item, superseding the load makes a request still running fail its isCurrent check,
    // so its answer is dropped.
    if (m_item)
        load(m_item->id);
    else
        m_load.supersede();
}

QVariant ItemController::itemValue() const
{
    return m_item ? QVariant::fromValue(*m_item) : QVariant();
}

void ItemController::setItemValue(const QVariant &value)
{
    // A value that is not a MediaItem, such as null from QML, clears the sheet.
    setItem(value.canConvert<MediaItem>() ? std::optional<MediaItem>(value.value<MediaItem>()) : std::nullopt);
}

MediaItem ItemController::shownItem() const
{
    if (m_details)
        return m_details->item;
    return m_item.value_or(MediaItem{});
}

QCoro::Task<> ItemController::load(QString id)
{
    // Starting a new ticket makes every earlier load's ticket stale; each of those returns after
    // its wait without touching state.
    const LatestLoad::Ticket ticket = m_load.start();
    std::optional<ArchiveDetails> details;
    QString error;
    // A named provider and task: no temporary lives across the wait. The
    // request ends when this load is superseded or the controller goes.
    const ArchiveOrgProvider catalogue;
    QCoro::Task<ArchiveDetails> loading = catalogue.details(id, ticket.cancelToken());
    try {
        details = co_await std::move(loading);
    } catch (...) {
        error = errorDescription(std::current_exception());
    }
    // The sheet closed, or shows another item by now.
    if (!ticket.isCurrent())
        co_return;
    // Success emits shownItemChanged because the header now reads the loaded item. A failure keeps
    // only the text, which reaches the sheet through filesChanged in applyFiles, with filesState
    // Failed.
    if (details) {
        m_details = std::move(details);
        emit shownItemChanged();
    } else {
        m_error = error;
    }
    applyFiles();
}

void ItemController::applyFiles()
{
    // On a restricted item the Play rows stay listed with both buttons off, and the download-only
    // group is emptied.
    const bool restricted = m_details && m_details->restricted;
    if (m_details) {
        m_playable->setFiles(m_details->playable().mid(0, kPlayableRows), !restricted, !restricted);
        // This group is always set with play off and save on, so its flags never change and
        // setFiles always goes through replaceRows. The Play group switches between off/off and
        // on/on, which rebuilds it.
        m_otherVideos->setFiles(restricted ? QList<ArchiveFile>{} : m_details->otherVideos().mid(0, kOtherVideoRows),
                                false, true);
    } else {
        m_playable->setFiles({}, false, false);
        m_otherVideos->setFiles({}, false, true);
    }
    emit filesChanged();
}

QString ItemController::title() const
{
    return ShownText::cut(shownItem().title);
}

QString ItemController::yearAndCreator() const
{
    return ShownText::cut(CatalogueTexts::yearAndCreator(shownItem()));
}

QString ItemController::subjectsLine() const
{
    return ShownText::cut(CatalogueTexts::subjectsLine(shownItem().subjects));
}

QString ItemController::summary() const
{
    return ShownText::cut(shownItem().summary.value_or(QString()), ShownText::kMaxSummaryChars);
}

std::optional<QUrl> ItemController::licenseURL() const
{
    const std::optional<QString> license = shownItem().licenseURL;
    if (!license)
        return std::nullopt;
    // Strict parsing; a bare word such as "CC-BY" parses as a path with no scheme and is refused.
    const QUrl url(*license, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

QString ItemController::licenseTitle() const
{
    return hasLicense() ? ShownText::cut(CatalogueTexts::licenseLinkTitle(*shownItem().licenseURL)) : QString();
}

bool ItemController::licenseIsLink() const
{
    const std::optional<QUrl> url = licenseURL();
    return url && CatalogueTexts::isWebLink(*url);
}

ItemController::FilesState ItemController::filesState() const
{
    if (m_details)
        return FilesState::Loaded;
    // Details take precedence; without them, an error means Failed, and otherwise the load is
    // still running.
    return m_error ? FilesState::Failed : FilesState::Loading;
}

QString ItemController::banner() const
{
    // Chosen in order: restricted, then no banner while any file can play, then other formats to
    // download, then no video at all.
    if (!m_details)
        return {};
    if (m_details->restricted)
        return kRestrictedBanner;
    if (!m_details->playable().isEmpty())
        return {};
    if (!m_details->otherVideos().isEmpty())
        return kOtherFormatsBanner;
    return kNoVideoBanner;
}

QString ItemController::bannerIcon() const
{
    if (!m_details)
        return {};
    if (m_details->restricted)
        return QStringLiteral("lock");
    // A lock for a restricted item; the warning triangle serves both the other-formats banner and
    // the no-video banner.
    return m_details->playable().isEmpty() ? QStringLiteral("exclamationmark.triangle") : QString();
}

int ItemController::subtitleCount() const
{
    return m_details ? int(m_details->subtitles().size()) : 0;
}

QString ItemController::subtitleNote() const
{
    return QString::number(subtitleCount()) + QStringLiteral(" subtitle file(s) will be available in the player.");
}

QUrl ItemController::torrentURL() const
{
    if (!m_details)
        return {};
    const std::optional<ArchiveFile> torrent = m_details->torrent();
    return torrent ? torrent->url : QUrl();
}

void ItemController::play(int row)
{
    // The row is checked against the Play group's count, which is capped at kPlayableRows, so only
    // shown rows can play.
    if (!m_playback || !m_details || m_details->restricted || row < 0 || row >= m_playable->count())
        return;
    const ArchiveFile file = m_playable->files()[row];
    const MediaItem &item = m_details->item;
    QList<SubtitleTrack> tracks;
    for (const ArchiveFile &subtitle : m_details->subtitles())
        tracks.append(SubtitleTrack{subtitle.name, subtitle.url});
    // What played before keeps its own position, saved before this file's
    // resume position is looked up.
    m_playback->endStream();
    m_playback->saveNow();
    // The first argument joins the item id and the file name: item "abc" and file "film.mp4" give
    // "abc|film.mp4", one key for each file of an item.
    m_playback->startItem(item.id + u'|' + file.name, item.id, item.title, file.url, item.thumbnailURL(), tracks);
    emit playStarted();
}

void ItemController::save(int row)
{
    if (row >= 0 && row < m_playable->count())
        startDownload(m_playable->files()[row]);
}

void ItemController::saveOther(int row)
{
    if (row >= 0 && row < m_otherVideos->count())
        startDownload(m_otherVideos->files()[row]);
}

void ItemController::startDownload(const ArchiveFile &file)
{
    // The service and restriction checks live here, so save and saveOther both obey them.
    if (!m_downloads || !m_details || m_details->restricted)
        return;
    // A returned message means the download did not start: the notice shows it and downloadStarted
    // is not emitted.
    if (const std::optional<QString> message = m_downloads->start(m_details->item.title, file.url, file.size)) {
        emit noticeRaised(*message);
        return;
    }
    emit downloadStarted();
}

void ItemController::openIfWeb(const QUrl &url)
{
    // Only web links are reported; any other address is dropped without a notice.
    if (CatalogueTexts::isWebLink(url))
        emit linkOpened(url);
}

void ItemController::openPage()
{
    openIfWeb(shownItem().pageURL());
}

void ItemController::openLicense()
{
    if (const std::optional<QUrl> url = licenseURL())
        openIfWeb(*url);
}

void ItemController::inspectTorrent()
{
    const QUrl url = torrentURL();
    // Without details or a torrent file the URL is empty and invalid, so no signal is sent.
    if (url.isValid())
        emit torrentInspected(url);
}

QString ItemController::error() const
{
    return ShownText::cut(m_error.value_or(QString()));
}

} // namespace varmel
