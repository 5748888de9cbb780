/*
 * Tests ItemController, the sheet for one catalogue item, against the catalogue fixture's HTTP
 * server. SetUp fills items with four item bodies and adds a fallback route that serves
 * /metadata/<id> from that table, answers 404 for anything else and answers slowId late. setItem
 * shows the opened MediaItem's header at once, enters Loading and fetches the metadata. The answer
 * then replaces the header and fills the playable and other-video models, the subtitle count, the
 * torrent URL and the banner. The tests cover how files become rows, how late, failed or hanging
 * requests end, and how play and save reach playback, history and downloads.
 */
#include "screens/item/item_controller.h"

#include "screens/catalogue/catalogue_fixture.h"
#include "playback/playback_coordinator.h"
#include "playback/subtitle_manager.h"
#include "providers/shown_text.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QTemporaryDir>

using namespace varmel;
using namespace varmel::test;

namespace {

// A catalogue file entry. The size key is left out when size is empty, so tests can cover a file
// with no size.
QJsonObject file(const QString &name, const QString &format, const QString &size = {})
{
    QJsonObject f{{"name", name}, {"format", format}};
    if (!size.isEmpty())
        f.insert("size", size);
    return f;
}

// Builds count entries by filling %1 in pattern with 0 to count-1, all with one format and size.
// For example, numbered(2, "locked%1.mp4", ...) gives locked0.mp4 and locked1.mp4.
QJsonArray numbered(int count, const QString &pattern, const QString &format, const QString &size = {})
{
    QJsonArray files;
    for (int i = 0; i < count; ++i)
        files.append(file(pattern.arg(i), format, size));
    return files;
}

// Joins the arrays in order, so the file order in a body follows the order of the parts.
QJsonArray joined(std::initializer_list<QJsonArray> parts)
{
    QJsonArray out;
    for (const QJsonArray &part : parts)
        for (const QJsonValue &v : part)
            out.append(v);
    return out;
}

// The item as opened from a list: only an id and the title "Opened <id>", so a test can tell the
// opened header from the loaded one.
MediaItem opened(const QString &id)
{
    MediaItem item;
    item.id = id;
    item.title = QStringLiteral("Opened ") + id;
    return item;
}

class ItemControllerTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        // Downloads go under the temporary folder, so the save tests never write outside it.
        settings.setDownloadsPath(folder.filePath(QStringLiteral("Downloads")));
        // A restricted item: its video rows can be neither played nor saved, and its .torrent file
        // provides torrentURL.
        items[QStringLiteral("restricted")] = QJsonObject{
            {"metadata", QJsonObject{{"title", "Locked"}, {"access-restricted-item", "true"}}},
            {"files", joined({numbered(2, "locked%1.mp4", "MPEG4", "100"), numbered(1, "locked%1.mkv", "Matroska"),
                              numbered(1, "locked%1.srt", "SubRip"), numbered(1, "locked%1.torrent", "Torrent")})}};
        // Ten h.264 files, nine Matroska files with a size and three subtitles. The case table
        // expects 8 playable and 6 other rows. Of the seven subjects, the header shows six.
        items[QStringLiteral("playable")] = QJsonObject{
            {"metadata", QJsonObject{{"title", "Loaded Title"},
                                     {"year", "1927"},
                                     {"creator", "Fritz Lang"},
                                     {"subject", QJsonArray{"a", "b", "c", "d", "e", "f", "g"}},
                                     {"licenseurl", "https://creativecommons.org/publicdomain/mark/1.0/"}}},
            {"files", joined({numbered(10, "film%1.mp4", "h.264"), numbered(9, "film%1.mkv", "Matroska", "2048"),
                              numbered(3, "film%1.srt", "SubRip")})}};
        // A size of "-4" gives rows with a dash for the size, and the licence text is not an
        // address, so there is no licence.
        items[QStringLiteral("others")] = QJsonObject{
            {"metadata", QJsonObject{{"title", "Others"}, {"licenseurl", "not a licence"}}},
            {"files", numbered(2, "other%1.mkv", "Matroska", "-4")}};
        // Only a text file, so there are no video rows. The licence is an address but not a web
        // one.
        items[QStringLiteral("none")] = QJsonObject{
            {"metadata", QJsonObject{{"title", "Nothing"}, {"licenseurl", "ftp://example.org/licence"}}},
            {"files", numbered(1, "notes%1.txt", "Text")}};
        // Every request without its own route comes here. The item id is the path's last segment.
        server.setFallback([this](const TestHttpServer::Request &request) {
            const QString id = request.path.section(u'/', -1);
            if (!request.path.startsWith(QStringLiteral("/metadata/")) || !items.contains(id))
                return uncached(TestHttpServer::statusReply(404));
            return jsonReply(QJsonDocument(items[id]).toJson(QJsonDocument::Compact), id == slowId ? 1500 : 0);
        });
    }

    // Opens the item and waits for its files (or their failure).
    void show(const QString &id)
    {
        item.setItem(opened(id));
        // setItem must enter Loading synchronously; a sheet already Loaded here would mean the
        // wait below checks nothing.
        ASSERT_EQ(item.filesState(), ItemController::FilesState::Loading);
        // Up to 30 seconds, which is long enough for the slow item.
        ASSERT_TRUE(waitUntil([&] { return item.filesState() != ItemController::FilesState::Loading; }, 30'000));
    }

    QStringList names(ArchiveFileListModel *model)
    {
        QStringList out;
        for (const ArchiveFile &f : model->files())
            out.append(f.name);
        return out;
    }

    QTemporaryDir folder;
    QHash<QString, QJsonObject> items;
    QString slowId = QStringLiteral("slow");
    SettingsStore settings;
    // Members are built in declaration order: settings and library exist before playback and
    // downloads take their addresses, and item comes last because it takes both.
    LibraryStore library{folder.filePath(QStringLiteral("history.json"))};
    PlaybackCoordinator playback{&library, VideoPlayerManager::Output::Headless};
    DownloadManager downloads{&settings};
    ItemController item{&playback, &downloads};
};

} // namespace

TEST_F(ItemControllerTest, BannersRowsAndButtonsFollowTheFiles)
{
    struct Case {
        QString id;
        QString banner;
        QString icon;
        int playable;
        int others;
        bool canPlay;
        bool canSave;
        int subtitles;
        bool torrent;
    };
    // Columns: banner text, its icon, playable and other-video row counts, whether the first
    // playable row can be played and saved, the subtitle count, and whether a torrent URL exists.
    // An empty banner means the item plays normally.
    const QList<Case> cases{
        {"restricted", ItemController::kRestrictedBanner, "lock", 2, 0, false, false, 1, true},
        {"playable", QString(), QString(), 8, 6, true, true, 3, false},
        {"others", ItemController::kOtherFormatsBanner, "exclamationmark.triangle", 0, 2, false, true, 0, false},
        {"none", ItemController::kNoVideoBanner, "exclamationmark.triangle", 0, 0, false, false, 0, false},
    };
    for (const Case &c : cases) {
        show(c.id);
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(item.filesState(), ItemController::FilesState::Loaded);
        EXPECT_EQ(item.banner(), c.banner);
        EXPECT_EQ(item.bannerIcon(), c.icon);
        EXPECT_EQ(item.playableModel()->count(), c.playable);
        EXPECT_EQ(item.otherVideosModel()->count(), c.others);
        // The first row is only read when the model has rows, because index(0) of an empty model
        // is invalid.
        if (c.playable > 0) {
            const QModelIndex row = item.playableModel()->index(0);
            EXPECT_EQ(row.data(ArchiveFileListModel::CanPlayRole).toBool(), c.canPlay);
            EXPECT_EQ(row.data(ArchiveFileListModel::CanSaveRole).toBool(), c.canSave);
        }
        // In every case with other-video rows, they can be saved but not played.
        if (c.others > 0) {
            const QModelIndex row = item.otherVideosModel()->index(0);
            EXPECT_FALSE(row.data(ArchiveFileListModel::CanPlayRole).toBool());
            EXPECT_TRUE(row.data(ArchiveFileListModel::CanSaveRole).toBool());
        }
        EXPECT_EQ(item.subtitleCount(), c.subtitles);
        EXPECT_EQ(item.torrentURL().isEmpty(), !c.torrent);
    }
    // The last item shown in the loop is none, which has no subtitles, so the note reads 0.
    EXPECT_EQ(item.subtitleNote(), QStringLiteral("0 subtitle file(s) will be available in the player."));
}

TEST_F(ItemControllerTest, RowTextsShowTheFormatAndTheSizeOrADash)
{
    show(QStringLiteral("playable"));
    // The h.264 files carry no size, so their detail ends in an em dash. The Matroska size of 2048
    // shows as 2 KB.
    EXPECT_EQ(item.playableModel()->index(0).data(ArchiveFileListModel::DetailRole).toString(),
              QStringLiteral("h.264 \u00B7 \u2014"));
    EXPECT_EQ(item.otherVideosModel()->index(0).data(ArchiveFileListModel::DetailRole).toString(),
              QStringLiteral("Matroska \u00B7 2 KB"));
    EXPECT_EQ(item.subtitleNote(), QStringLiteral("3 subtitle file(s) will be available in the player."));
    // A size of -4 also gives the dash.
    show(QStringLiteral("others"));
    EXPECT_EQ(item.otherVideosModel()->index(0).data(ArchiveFileListModel::DetailRole).toString(),
              QStringLiteral("Matroska \u00B7 \u2014"));
}

TEST_F(ItemControllerTest, TheHeaderFollowsTheLoadedItem)
{
    item.setItem(opened(QStringLiteral("playable")));
    EXPECT_EQ(item.title(), QStringLiteral("Opened playable"));
    // Before the answer arrives, only the opened item's fields show, and the opened item has no
    // year, creator or licence.
    EXPECT_EQ(item.yearAndCreator(), QString());
    EXPECT_FALSE(item.hasLicense());
    ASSERT_TRUE(waitUntil([&] { return item.filesState() == ItemController::FilesState::Loaded; }, 30'000));
    EXPECT_EQ(item.title(), QStringLiteral("Loaded Title"));
    EXPECT_EQ(item.yearAndCreator(), QStringLiteral("1927 \u00B7 Fritz Lang"));
    // Seven subjects were loaded, but six are shown, joined with bullets.
    EXPECT_EQ(item.subjectsLine(), QStringLiteral("a \u2022 b \u2022 c \u2022 d \u2022 e \u2022 f"));
    EXPECT_TRUE(item.hasLicense());
    // This https licence is titled without its scheme.
    EXPECT_EQ(item.licenseTitle(), QStringLiteral("creativecommons.org/publicdomain/mark/1.0/"));

    // Both links are read back from linkOpened in call order.
    SignalLog<QUrl> links(&item, &ItemController::linkOpened);
    item.openLicense();
    item.openPage();
    ASSERT_EQ(links.count(), 2);
    EXPECT_EQ(links[0], QUrl(QStringLiteral("https://creativecommons.org/publicdomain/mark/1.0/")));
    // The page link is built from the item id as /details/<id>.
    EXPECT_EQ(links[1].path(), QStringLiteral("/details/playable"));

    // Not an address: the warning; an address that is not a web page: never opened.
    show(QStringLiteral("others"));
    EXPECT_FALSE(item.hasLicense());
    show(QStringLiteral("none"));
    // The ftp licence counts as a licence, but openLicense emits nothing for it, so the count
    // stays at 2.
    EXPECT_TRUE(item.hasLicense());
    item.openLicense();
    EXPECT_EQ(links.count(), 2);
}

TEST_F(ItemControllerTest, AFailedLoadKeepsTheOpenedHeader)
{
    // The id is not in items, so the fallback answers 404.
    show(QStringLiteral("missing"));
    EXPECT_EQ(item.filesState(), ItemController::FilesState::Failed);
    EXPECT_EQ(item.error(), QStringLiteral("HTTP 404"));
    // The opened header stays instead of being blanked by the failure.
    EXPECT_EQ(item.title(), QStringLiteral("Opened missing"));
    EXPECT_EQ(item.playableModel()->count(), 0);
}

// The sheet opened again while the catalogue fails: the server's status, and
// none of the files of the earlier answer.
TEST_F(ItemControllerTest, AnItemThatFailsNowShowsTheStatusAndNoEarlierFiles)
{
    const QByteArray body = QJsonDocument(items[QStringLiteral("playable")]).toJson(QJsonDocument::Compact);
    // Each named good reply is tried in turn with its own UrlCacheInstalled, which lasts only for
    // that iteration.
    for (const auto &[name, good] : storableJsonReplies(body)) {
        SCOPED_TRACE(name);
        const UrlCacheInstalled urlCache;
        server.setRoute(QStringLiteral("/metadata/playable"), good);
        show(QStringLiteral("playable"));
        ASSERT_EQ(item.filesState(), ItemController::FilesState::Loaded);
        ASSERT_GT(item.playableModel()->count(), 0);
        item.setItem(std::nullopt);

        // Now the server fails. Exactly one request must reach it, so an earlier answer kept in
        // the cache can't take the place of the failure.
        server.setRoute(QStringLiteral("/metadata/playable"), serverError());
        server.clearRequests();
        show(QStringLiteral("playable"));
        EXPECT_EQ(server.requests().size(), 1);
        EXPECT_EQ(item.filesState(), ItemController::FilesState::Failed);
        EXPECT_EQ(item.error(), QStringLiteral("HTTP 500"));
        // The models are emptied instead of keeping the earlier answer's files.
        EXPECT_EQ(item.playableModel()->count(), 0);
        EXPECT_EQ(item.title(), QStringLiteral("Opened playable"));
        // Closed at the end of each iteration, so the next show() starts from a closed sheet.
        item.setItem(std::nullopt);
    }
}

TEST_F(ItemControllerTest, ALateAnswerAfterCloseOrForAnotherItemIsIgnored)
{
    // Through the fallback's slowId check, slow serves the playable body late.
    items[QStringLiteral("slow")] = items[QStringLiteral("playable")];
    // A second sheet asks for the same slow item afterwards: once its answer
    // is in, so is the earlier one.
    const auto waitForTheSlowAnswer = [&] {
        // Built without playback or downloads, since it only loads.
        ItemController witness;
        witness.setItem(opened(QStringLiteral("slow")));
        ASSERT_TRUE(waitUntil([&] { return witness.filesState() == ItemController::FilesState::Loaded; }, 30'000));
    };

    // Opened and closed at once, so the late answer must not load into the closed sheet.
    item.setItem(opened(QStringLiteral("slow")));
    item.setItem(std::nullopt);
    waitForTheSlowAnswer();
    // The closed sheet stays in Loading with an empty title and no rows, even after the answer
    // arrived.
    EXPECT_EQ(item.filesState(), ItemController::FilesState::Loading);
    EXPECT_EQ(item.title(), QString());
    EXPECT_EQ(item.playableModel()->count(), 0);
    // A closed sheet asks for no poster.
    EXPECT_TRUE(item.thumbnailURL().isEmpty());

    item.setItem(opened(QStringLiteral("slow")));
    // The item is switched before slow answers: the others answer loads, and the later slow answer
    // is dropped.
    item.setItem(opened(QStringLiteral("others")));
    ASSERT_TRUE(waitUntil([&] { return item.filesState() == ItemController::FilesState::Loaded; }, 30'000));
    waitForTheSlowAnswer();
    EXPECT_EQ(item.title(), QStringLiteral("Others"));
    EXPECT_EQ(item.playableModel()->count(), 0);

    // A controller closed with its sheet is left alone.
    auto gone = std::make_unique<ItemController>(&playback, &downloads);
    gone->setItem(opened(QStringLiteral("slow")));
    // The controller is destroyed while its request is open, and the late answer must then arrive
    // without reaching it.
    gone.reset();
    waitForTheSlowAnswer();
}

TEST_F(ItemControllerTest, PlayStartsTheFileWithEverySubtitle)
{
    show(QStringLiteral("playable"));
    SignalLog<> started(&item, &ItemController::playStarted);
    // Playing the same row twice emits playStarted twice, but the history holds one entry.
    item.play(1);
    item.play(1);
    EXPECT_EQ(started.count(), 2);
    ASSERT_TRUE(playback.nowPlaying());
    const QString key = item.playableModel()->files()[1].name;
    // The playback key is the item id, a bar, and the file name.
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("playable|") + key);
    EXPECT_EQ(playback.nowPlaying()->title, QStringLiteral("Loaded Title"));
    // All three of the item's subtitle files are handed to the player.
    EXPECT_EQ(playback.subtitles()->tracks().size(), 3);
    const QList<HistoryEntry> history = library.history();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].itemID, QStringLiteral("playable"));
    EXPECT_FALSE(history[0].isLocal);

    // Restricted rows can be neither played nor saved: neither call emits a signal or adds a
    // download.
    show(QStringLiteral("restricted"));
    item.play(0);
    item.save(0);
    EXPECT_EQ(started.count(), 2);
    EXPECT_TRUE(downloads.tasks().isEmpty());
}

TEST_F(ItemControllerTest, SaveStartsADownloadOrRaisesItsMessage)
{
    show(QStringLiteral("playable"));
    SignalLog<> started(&item, &ItemController::downloadStarted);
    SignalLog<QString> notices(&item, &ItemController::noticeRaised);
    // saveOther saves from the other-videos list, and the download takes the loaded title.
    item.saveOther(0);
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(downloads.tasks().size(), 1);
    EXPECT_EQ(downloads.tasks()[0].title, QStringLiteral("Loaded Title"));

    // More than any disk holds.
    items[QStringLiteral("huge")] = QJsonObject{
        {"metadata", QJsonObject{{"title", "Huge"}}},
        {"files", numbered(1, "huge%1.mp4", "h.264", QString::number(qint64(1) << 60))}};
    show(QStringLiteral("huge"));
    item.save(0);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Not enough free disk space")));
    EXPECT_EQ(started.count(), 1);
}

TEST_F(ItemControllerTest, TheTorrentGoesToTheInspector)
{
    show(QStringLiteral("restricted"));
    SignalLog<QUrl> inspected(&item, &ItemController::torrentInspected);
    // inspectTorrent emits the URL of the item's .torrent file.
    item.inspectTorrent();
    ASSERT_EQ(inspected.count(), 1);
    EXPECT_TRUE(inspected[0].path().endsWith(QStringLiteral("locked0.torrent")));
}

TEST_F(ItemControllerTest, OnlyAWebLicenceIsALink)
{
    struct Case {
        const char *license;
        bool hasLicense;
        bool isLink;
        const char *title;
    };
    // Only http and https addresses with a host count as links, whatever the letter case of the
    // scheme. The first case's title drops the scheme, other addresses show as given, a URL with
    // no host has an empty title, and text that is not an address gives no licence at all.
    const Case cases[] = {
        {"https://creativecommons.org/licenses/by/4.0/", true, true, "creativecommons.org/licenses/by/4.0/"},
        {"http://example.org/licence", true, true, "http://example.org/licence"},
        {"HTTPS://example.org/licence", true, true, "HTTPS://example.org/licence"},
        {"ftp://example.org/licence", true, false, "ftp://example.org/licence"},
        {"javascript:alert(1)", true, false, "javascript:alert(1)"},
        {"file:///etc/passwd", true, false, "file:///etc/passwd"},
        {"mailto:rights@example.org", true, false, "mailto:rights@example.org"},
        {"https://", true, false, ""},  // no host to open
        {"not a licence", false, false, ""},
    };
    SignalLog<QUrl> links(&item, &ItemController::linkOpened);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.license);
        MediaItem shown = opened(QStringLiteral("unknown"));
        shown.licenseURL = QString::fromLatin1(c.license);
        item.setItem(shown);
        EXPECT_EQ(item.hasLicense(), c.hasLicense);
        EXPECT_EQ(item.licenseIsLink(), c.isLink);
        EXPECT_EQ(item.licenseTitle(), QString::fromLatin1(c.title));
        // Counted per case, because links keeps every emission across the loop.
        const qsizetype before = links.count();
        item.openLicense();
        EXPECT_EQ(links.count() - before, c.isLink ? 1 : 0);
    }
}

TEST_F(ItemControllerTest, AHugeHeaderIsCutBeforeAnyLabelLaysItOut)
{
    MediaItem shown = opened(QStringLiteral("unknown"));
    // Each field is 1,048,576 characters long and is cut to ShownText's limits, with one ellipsis
    // character added where the cut happens.
    shown.title = QString(1 << 20, u'x');
    shown.creator = QString(1 << 20, u'c');
    shown.subjects = {QString(1 << 20, u's')};
    shown.summary = QString(1 << 20, u'y');
    item.setItem(shown);
    EXPECT_EQ(item.title(), QString(ShownText::kMaxChars, u'x') + QChar(0x2026));
    EXPECT_LE(item.yearAndCreator().size(), ShownText::kMaxChars + 1);
    EXPECT_LE(item.subjectsLine().size(), ShownText::kMaxChars + 1);
    // The summary has its own limit, kMaxSummaryChars, separate from the other fields.
    EXPECT_EQ(item.summary().size(), ShownText::kMaxSummaryChars + 1);
}

// File names and formats of any length come from the catalogue: the rows,
// the player's title and its subtitle menu get them cut, the player the
// whole address, and a file named past any path never reaches a row.
TEST_F(ItemControllerTest, LongFileNamesReachTheLabelsCut)
{
    // Names twice the shown limit are cut on rows and in the subtitle menu but kept whole in the
    // playback key and the history source.
    const QString longName = QString(2 * ShownText::kMaxChars, u'n') + QStringLiteral(".mp4");
    const QString longSubtitle = QString(2 * ShownText::kMaxChars, u's') + QStringLiteral(".srt");
    const QString hugeName = QString(1 << 20, u'h') + QStringLiteral(".mp4");
    // Of the two .mp4 files, only longName gives a row. Its format is a million characters long.
    items[QStringLiteral("long")] = QJsonObject{
        {"metadata", QJsonObject{{"title", "Long"}}},
        {"files", QJsonArray{file(hugeName, "h.264"), file(longName, QString(1 << 20, u'f')),
                             file(longSubtitle, "SubRip")}}};
    show(QStringLiteral("long"));
    ASSERT_EQ(item.playableModel()->count(), 1);
    const QModelIndex row = item.playableModel()->index(0);
    EXPECT_EQ(row.data(ArchiveFileListModel::NameRole).toString(), ShownText::cut(longName));
    // The detail is cut as well, with 16 characters of room allowed for the separator and size.
    EXPECT_LE(row.data(ArchiveFileListModel::DetailRole).toString().size(), ShownText::kMaxChars + 16);
    EXPECT_EQ(item.subtitleCount(), 1);

    item.play(0);
    ASSERT_TRUE(playback.nowPlaying());
    EXPECT_EQ(playback.nowPlaying()->key, QStringLiteral("long|") + longName);
    SubtitleTrackModel *tracks = playback.subtitles()->trackModel();
    ASSERT_EQ(tracks->rowCount(), 1);
    EXPECT_EQ(tracks->index(0).data(SubtitleTrackModel::NameRole).toString(), ShownText::cut(longSubtitle));
    const QList<HistoryEntry> history = library.history();
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].source.endsWith(longName)) << history[0].source.left(80).toStdString();
}

// A request the catalogue never answers ends with the sheet that asked for
// it: closed, showing another item, or its controller gone. It is aborted
// there and then, long before any time limit, and nothing of it stays
// running.
TEST_F(ItemControllerTest, ARequestThatHangsEndsWithItsSheet)
{
    // A route that never replies, so the request stays open until the client aborts it.
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/metadata/hang"), silent);
    // Opens the sheet on hang and waits until the server has seen one more request, so the request
    // is known to be in flight.
    const auto hangs = [&](ItemController &sheet) {
        const int before = server.requestCount(QStringLiteral("/metadata/hang"));
        sheet.setItem(opened(QStringLiteral("hang")));
        return waitUntil([&] { return server.requestCount(QStringLiteral("/metadata/hang")) > before; }, 30'000);
    };
    // Must start at zero, so the counts below are this test's requests alone.
    ASSERT_EQ(httpRequestsInFlight(), 0);

    auto gone = std::make_unique<ItemController>(&playback, &downloads);
    ASSERT_TRUE(hangs(*gone));
    EXPECT_EQ(httpRequestsInFlight(), 1);
    // Destroying the controller aborts its request at once, without any wait.
    gone.reset();
    EXPECT_EQ(httpRequestsInFlight(), 0);

    ASSERT_TRUE(hangs(item));
    // Closing the sheet also aborts the request immediately.
    item.setItem(std::nullopt);
    EXPECT_EQ(httpRequestsInFlight(), 0);

    ASSERT_TRUE(hangs(item));
    // Switching to another item aborts the hanging request, and the new item still loads.
    show(QStringLiteral("others"));
    EXPECT_EQ(item.filesState(), ItemController::FilesState::Loaded);
    EXPECT_EQ(httpRequestsInFlight(), 0);
    // Releases the connections the silent route is still holding, so none outlive the test.
    server.dropHeldConnections();
}
