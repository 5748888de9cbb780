/*
 * Drives TorrentInspection against a local HTTP server and temporary files, then checks which
 * torrent it shows as current and which notice it raises. The fixture builds settings, then a
 * cache manager over them, then an inspection over the cache, in that order, because each takes a
 * pointer to the one before. Members are destroyed in reverse, so the inspection goes before the
 * cache it points at. SetUp stores the latest noticeRaised text in notice, and each test compares
 * it after awaiting an inspect call. Most cases check that a failed inspection leaves the earlier
 * current torrent, or none, in place.
 */
#include "screens/inspector/torrent_inspection.h"

#include "storage/cache_manager.h"
#include "storage/settings_store.h"
#include "storage/torrent_fetch.h"
#include "support/test_http_server.h"
#include "support/await.h"
#include "support/sample_torrent.h"
#include "support/unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace varmel;
using varmel::test::TestHttpServer;
using varmel::test::await;

namespace {

const QString &kHash = varmel::test::kSampleInfoHash;
const QByteArray &kTorrent = varmel::test::kSampleTorrent;

class TorrentInspectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A server that failed to bind would make every later URL case fail with a misleading
        // notice, so the test stops here first.
        ASSERT_TRUE(server.isListening());
        // Only the latest notice is kept, so a test that expects one notice per step must compare
        // right after each call or reset notice first.
        QObject::connect(inspection.get(), &TorrentInspection::noticeRaised,
                         [this](const QString &text) { notice = text; });
    }

    TestHttpServer server;
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>();
    std::unique_ptr<CacheManager> cache = std::make_unique<CacheManager>(settings.get());
    std::unique_ptr<TorrentInspection> inspection = std::make_unique<TorrentInspection>(cache.get());
    // Stays empty until the first noticeRaised, so a test can tell "no notice" apart from an empty
    // notice.
    std::optional<QString> notice;
};

} // namespace

TEST_F(TorrentInspectionTest, InspectMagnet)
{
    // A magnet with an xt btih parameter is handled without awaiting: current() is already set
    // when the call returns.
    inspection->inspectMagnet(QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=Film"));
    ASSERT_TRUE(inspection->current());
    EXPECT_EQ(inspection->current()->infoHash, kHash);
    // This magnet has no xt parameter, so the inspection raises kBadMagnetNotice and keeps the
    // earlier torrent instead of clearing it.
    inspection->inspectMagnet(QStringLiteral("magnet:?dn=nothing"));
    EXPECT_EQ(notice, TorrentInspection::kBadMagnetNotice);
    EXPECT_EQ(inspection->current()->infoHash, kHash);  // unchanged
}

TEST_F(TorrentInspectionTest, InspectTorrentURLFailuresBecomeNotices)
{
    // An HTTP error status becomes a notice made of the read-failed text and the status, and
    // current() stays empty.
    server.setRoute(QStringLiteral("/missing.torrent"), TestHttpServer::statusReply(404));
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/missing.torrent"))));
    EXPECT_EQ(notice, QStringLiteral("Couldn't read torrent: HTTP 404"));
    EXPECT_FALSE(inspection->current());

    // A 200 reply that is not a torrent is still saved in the cache folder as page.torrent, a name
    // taken from the last path segment, yet parsing rejects it and nothing becomes current.
    server.setRoute(QStringLiteral("/page"), TestHttpServer::bytesReply("<html>hello</html>", "text/html"));
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/page"))));
    EXPECT_EQ(notice, QStringLiteral("Couldn't read torrent: Not a valid .torrent file"));
    EXPECT_TRUE(QFile::exists(QDir(cache->torrentDir()).filePath("page.torrent")));
    EXPECT_FALSE(inspection->current());

    // Larger than any torrent file the program accepts.
    server.setRoute(QStringLiteral("/huge.torrent"),
                    TestHttpServer::bytesReply(QByteArray(kMaxTorrentFileBytes + 1, 'd')));
    // The reply is one byte over kMaxTorrentFileBytes and is refused. Only the notice's prefix is
    // fixed here.
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/huge.torrent"))));
    EXPECT_TRUE(notice.value_or(QString()).startsWith(TorrentInspection::kTorrentReadFailedPrefix));
    EXPECT_FALSE(inspection->current());
}

// A file the user opened that cannot be read says why: not there, not
// theirs to read, not a file, too big, or not readable for another reason.
// The torrent shown before stays.
TEST_F(TorrentInspectionTest, AnUnreadableTorrentFileSaysWhy)
{
    QTemporaryDir dir;
    const QString shown = dir.filePath(QStringLiteral("shown.torrent"));
    QFile torrent(shown);
    ASSERT_TRUE(torrent.open(QIODevice::WriteOnly));
    torrent.write(kTorrent);
    torrent.close();
    // The helper returns nothing when no file with refused reading can be made here, and the test
    // then stops instead of checking the wrong case.
    const std::optional<QString> denied =
        varmel::test::fileReadingIsDeniedFor(dir.path(), QStringLiteral("denied.torrent"));
    ASSERT_TRUE(denied) << "no file here that reading is refused";
    const QString loop = dir.filePath(QStringLiteral("loop.torrent"));
    // A symbolic link that points at itself: opening it fails without a more specific reason,
    // which matches the generic "couldn't be opened" case below.
    ASSERT_TRUE(QFile::link(loop, loop));
    const QString folder = dir.filePath(QStringLiteral("folder.torrent"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString huge = dir.filePath(QStringLiteral("huge.torrent"));
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    // Only the size matters here: one byte over kMaxTorrentFileBytes, so the size limit rejects
    // the file.
    ASSERT_TRUE(hugeFile.resize(kMaxTorrentFileBytes + 1)); // sparse: no real space used
    hugeFile.close();

    // A good file is shown first, so each failing case below can prove that this torrent, with its
    // file URL, stays current.
    await(inspection->inspectTorrentFile(shown));
    ASSERT_TRUE(inspection->current());
    const struct {
        const char *name;
        QString path;
        QString notice;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("none.torrent")), "Couldn't read torrent: The file does not exist."},
        {"no permission", *denied,
         "Couldn't read torrent: The file couldn't be opened because you don't have permission to view it."},
        {"a loop of links", loop, "Couldn't read torrent: The file couldn't be opened."},
        {"a folder", folder, "Couldn't read torrent: The file couldn't be opened because it isn't a regular file."},
        {"too large", huge, "Couldn't read torrent: The resource exceeds the maximum size."},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so a notice left over from the previous case can't satisfy this
        // one.
        notice.reset();
        await(inspection->inspectTorrentFile(c.path));
        EXPECT_EQ(notice, c.notice) << c.name;
        ASSERT_TRUE(inspection->current()) << c.name;
        EXPECT_EQ(inspection->current()->fileURL, QUrl::fromLocalFile(shown)) << c.name;
    }
}

TEST_F(TorrentInspectionTest, InspectTorrentURLRedirectedToAMagnetShowsTheMagnet)
{
    // The 302 points at a magnet. The inspection follows it into the magnet path instead of
    // downloading, so the result has the info hash but no saved file.
    TestHttpServer::Reply redirect = TestHttpServer::statusReply(302);
    redirect.addHeader("Location", "magnet:?xt=urn:btih:" + kHash.toLatin1() + "&dn=Film");
    server.setRoute(QStringLiteral("/dl/1"), redirect);
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/dl/1"))));
    ASSERT_TRUE(inspection->current());
    EXPECT_EQ(inspection->current()->infoHash, kHash);
    EXPECT_FALSE(inspection->current()->fileURL);
}

TEST_F(TorrentInspectionTest, InspectTorrentURLSavesUnderASafeUniqueName)
{
    // The saved name comes from the URL's last path segment (film), not from the torrent's own
    // name, which is a.mp4.
    server.setRoute(QStringLiteral("/a/film.torrent"), TestHttpServer::bytesReply(kTorrent));
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/a/film.torrent"))));
    ASSERT_TRUE(inspection->current());
    const QString folder = cache->torrentDir();
    EXPECT_EQ(inspection->current()->fileURL, QUrl::fromLocalFile(QDir(folder).filePath("film.torrent")));
    EXPECT_EQ(inspection->current()->name, QStringLiteral("a.mp4"));

    // Same name, other bytes: the first file, which the inspector names, stays.
    QByteArray other = kTorrent;
    // Swapping in a name of the same length keeps every bencoded length prefix correct, so the
    // result is still a parseable torrent but with different bytes.
    other.replace("a.mp4", "b.mp4");
    server.setRoute(QStringLiteral("/b/film.torrent"), TestHttpServer::bytesReply(other));
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/b/film.torrent"))));
    // The first free name, with " 2" before the extension, is taken. film.torrent keeps its old
    // bytes, as the read below shows.
    EXPECT_EQ(inspection->current()->fileURL, QUrl::fromLocalFile(QDir(folder).filePath("film 2.torrent")));
    QFile first(QDir(folder).filePath("film.torrent"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), kTorrent);

    // The same bytes again reuse their file.
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/a/film.torrent"))));
    // Bytes equal to an existing file's bytes are matched to that file instead of producing film
    // 3.torrent.
    EXPECT_EQ(inspection->current()->fileURL, QUrl::fromLocalFile(QDir(folder).filePath("film.torrent")));

    // An encoded slash stays inside the folder.
    server.setRoute(QStringLiteral("/x/..%2F..%2Fevil.torrent"), TestHttpServer::bytesReply(kTorrent));
    await(inspection->inspectTorrentURL(server.url(QStringLiteral("/x/..%2F..%2Fevil.torrent"))));
    // Each decoded slash in the segment becomes an underscore, so ..%2F..%2Fevil gives
    // .._.._evil.torrent inside the cache folder, not a path two levels up.
    EXPECT_EQ(inspection->current()->fileURL, QUrl::fromLocalFile(QDir(folder).filePath(".._.._evil.torrent")));
}

TEST(TorrentSaveNameTest, Table)
{
    // The folder is empty, so no name clashes and each case gets its first-choice name.
    QTemporaryDir dir;
    struct Case {
        const char *url;
        QString expected;
    };
    // A segment without an extension gets .torrent added (get gives get.torrent). An empty segment
    // falls back to torrent. Only the last extension is replaced (name.tar.gz gives
    // name.tar.torrent). A bare .. segment gives ..torrent.
    const QList<Case> cases{
        {"http://h/path/film.torrent", "film.torrent"},
        {"http://h/download/get", "get.torrent"},
        {"http://h/a%2Fb.torrent", "a_b.torrent"},
        {"http://h/", "torrent.torrent"},
        {"http://h/x/..", "..torrent"},
        {"http://h/name.tar.gz", "name.tar.torrent"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TorrentInspection::torrentSaveName(QUrl(QString::fromLatin1(c.url)), dir.path(), "x"), c.expected) << c.url;
    const QString longName = TorrentInspection::torrentSaveName(QUrl("http://h/" + QString(400, u'\u00e9') + ".torrent"),
                                                       dir.path(), "x");
    // 400 two-byte UTF-8 characters make an 800-byte base name. It must be cut to
    // kMaxTorrentBaseNameBytes, and the 8 extra bytes allowed cover ".torrent".
    EXPECT_LE(longName.toUtf8().size(), TorrentInspection::kMaxTorrentBaseNameBytes + 8);
}
