#include "providers/index_parsers.h"
#include "providers/torrent_providers.h"
#include "storage/net.h"
#include "test_fixtures.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

#include <limits>

using namespace varmel;
using varmel::test::fixture;

namespace {

const QString kSource = QStringLiteral("Index");

template <typename Parse>
void expectNetEmpty(Parse parse, const QByteArray &body)
{
    try {
        parse(body, kSource);
        ADD_FAILURE() << "no error for " << body.toStdString();
    } catch (const NetError &e) {
        EXPECT_EQ(e.kind(), NetError::Kind::empty);
    }
}

// --- integer and number readings -------------------------------------------------

struct IntegerCase {
    const char *name;
    const char *text;
    std::optional<qint64> expected;
};

class IntegerReadingTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReadingTest, AcceptsSignAndDigitsOnly)
{
    EXPECT_EQ(integerReading(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, IntegerReadingTest,
                         ::testing::Values(IntegerCase{"digits", "12", 12}, IntegerCase{"plus", "+12", 12}, IntegerCase{"minus", "-7", -7},
                                           IntegerCase{"leading_zeros", "007", 7}, IntegerCase{"fraction", "12.0", std::nullopt},
                                           IntegerCase{"leading_blank", " 12", std::nullopt}, IntegerCase{"trailing_blank", "12 ", std::nullopt},
                                           IntegerCase{"empty", "", std::nullopt}, IntegerCase{"sign_only", "+", std::nullopt},
                                           IntegerCase{"exponent", "1e3", std::nullopt}, IntegerCase{"arabic_digit", "\xd9\xa3", std::nullopt},
                                           IntegerCase{"max", "9223372036854775807", std::numeric_limits<qint64>::max()},
                                           IntegerCase{"min", "-9223372036854775808", std::numeric_limits<qint64>::min()},
                                           IntegerCase{"above_max", "9223372036854775808", std::nullopt}),
                         varmel::test::caseName<IntegerCase>);

struct LeechersCase {
    const char *name;
    std::optional<qint64> peers;
    std::optional<qint64> seeders;
    std::optional<qint64> expected;
};

class LeechersTest : public ::testing::TestWithParam<LeechersCase> {};

TEST_P(LeechersTest, NeverNegativeNeverOverflowing)
{
    const LeechersCase c = GetParam();
    EXPECT_EQ(leechersFrom(c.peers, c.seeders), c.expected);
}

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

INSTANTIATE_TEST_SUITE_P(Counts, LeechersTest,
                         ::testing::Values(LeechersCase{"peers_above_seeders", 25, 10, 15}, LeechersCase{"peers_below_seeders", 5, 10, 0},
                                           LeechersCase{"no_seeders", 9, std::nullopt, 9}, LeechersCase{"no_peers", std::nullopt, 3, std::nullopt},
                                           LeechersCase{"max_minus_negative", kMax, -1, kMax}, LeechersCase{"min_minus_one", kMin, 1, 0},
                                           LeechersCase{"min_minus_max", kMin, kMax, 0}, LeechersCase{"max_minus_min", kMax, kMin, kMax}),
                         varmel::test::caseName<LeechersCase>);

// --- ApiBay-style ------------------------------------------------------------------

TEST(ApiBayParse, ReadsRowsWithStringOrNumberFields)
{
    const QList<TorrentResult> results = ApiBayProvider::parse(fixture("apibay_q.json"), kSource);
    ASSERT_EQ(results.size(), 3);

    const TorrentResult &bunny = results[0];
    EXPECT_EQ(bunny.id, QStringLiteral("dd8255ecdc7ca55fb0bbf81323d87062db1f6d1c"));
    EXPECT_EQ(bunny.infoHash, bunny.id);
    EXPECT_EQ(bunny.title, QStringLiteral("Big Buck Bunny 1080p"));
    EXPECT_EQ(bunny.size, 276134947);
    EXPECT_EQ(bunny.seeders, 12);
    EXPECT_EQ(bunny.leechers, 3);
    EXPECT_EQ(bunny.sources, QStringList{kSource});
    ASSERT_TRUE(bunny.magnet.has_value());
    // The magnet keeps the index's capitals.
    EXPECT_TRUE(bunny.magnet->toString().contains(QStringLiteral("DD8255ECDC7CA55FB0BBF81323D87062DB1F6D1C")));
    EXPECT_FALSE(bunny.torrentURL || bunny.pageURL || bunny.year || bunny.baseTitle || bunny.archiveID);

    const TorrentResult &sintel = results[1];
    EXPECT_EQ(sintel.leechers, 12);   // a JSON number
    EXPECT_EQ(sintel.seeders, std::nullopt); // 12.5 is no count
    EXPECT_EQ(sintel.size, 1234);

    // Short hash and numeric name are skipped; one non-zero digit is enough to stay.
    const TorrentResult &odd = results[2];
    EXPECT_EQ(odd.title, QStringLiteral("Odd Numbers"));
    EXPECT_EQ(odd.seeders, std::nullopt); // the text 12.0
    EXPECT_EQ(odd.leechers, std::nullopt); // the text with a leading blank
    EXPECT_EQ(odd.size, 0);
}

TEST(ApiBayParse, NoResultsRowAndEmptyListGiveNothing)
{
    EXPECT_TRUE(ApiBayProvider::parse(fixture("apibay_no_results.json"), kSource).isEmpty());
    EXPECT_TRUE(ApiBayProvider::parse("[]", kSource).isEmpty());
}

TEST(ApiBayParse, WrongShapesFail)
{
    expectNetEmpty(&ApiBayProvider::parse, "{\"error\":\"x\"}");
    expectNetEmpty(&ApiBayProvider::parse, "[{\"name\":\"a\"}, 3]");
    EXPECT_THROW(ApiBayProvider::parse("{not json", kSource), JsonSyntaxError);
    EXPECT_THROW(ApiBayProvider::parse("\"text\"", kSource), JsonSyntaxError);
    EXPECT_THROW(ApiBayProvider::parse("", kSource), JsonSyntaxError);
}

// --- YTS-style ---------------------------------------------------------------------

TEST(YTSParse, OneResultPerTorrentWithSharedBaseTitle)
{
    const QList<TorrentResult> results = YTSProvider::parse(fixture("yts_list_movies.json"), kSource);
    ASSERT_EQ(results.size(), 4);

    const TorrentResult &hd = results[0];
    EXPECT_EQ(hd.title, QStringLiteral("Big Buck Bunny (2008) 720p web"));
    EXPECT_EQ(hd.baseTitle, QStringLiteral("Big Buck Bunny (2008)"));
    EXPECT_EQ(hd.id, QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12"));
    EXPECT_EQ(hd.infoHash, hd.id);
    EXPECT_EQ(hd.year, QStringLiteral("2008"));
    EXPECT_EQ(hd.size, 545827962);
    EXPECT_EQ(hd.seeders, 42);
    EXPECT_EQ(hd.leechers, 7);
    EXPECT_EQ(hd.torrentURL,
              QUrl(QStringLiteral("https://yts.example/torrent/download/AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12")));
    EXPECT_EQ(hd.pageURL, QUrl(QStringLiteral("https://yts.example/movies/big-buck-bunny-2008")));
    ASSERT_TRUE(hd.magnet.has_value());
    EXPECT_TRUE(hd.magnet->toString().contains(QStringLiteral("AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12")));

    EXPECT_EQ(results[1].title, QStringLiteral("Big Buck Bunny (2008) 1080p web"));
    EXPECT_EQ(results[1].baseTitle, hd.baseTitle);

    // A year sent as text is no year; numbers sent as text are no counts; a
    // torrent address that is not http(s) is dropped; the hash-less sibling is skipped.
    const TorrentResult &undated = results[2];
    EXPECT_EQ(undated.title, QStringLiteral("Undated Film (?)"));
    EXPECT_EQ(undated.baseTitle, QStringLiteral("Undated Film (?)"));
    EXPECT_EQ(undated.year, std::nullopt);
    EXPECT_EQ(undated.seeders, std::nullopt);
    EXPECT_EQ(undated.leechers, std::nullopt);
    EXPECT_EQ(undated.size, std::nullopt);
    EXPECT_EQ(undated.torrentURL, std::nullopt);

    const TorrentResult &untitled = results[3];
    EXPECT_EQ(untitled.title, QStringLiteral("Untitled (1968) 480p"));
    EXPECT_EQ(untitled.size, 1500);
    EXPECT_EQ(untitled.seeders, 0);
    EXPECT_EQ(untitled.pageURL, std::nullopt); // a javascript: page address is dropped
}

TEST(YTSParse, MissingMoviesGiveAnEmptyListButMissingDataFails)
{
    EXPECT_TRUE(YTSProvider::parse(fixture("yts_no_movies.json"), kSource).isEmpty());
    EXPECT_TRUE(YTSProvider::parse("{\"data\":{\"movies\":[1]}}", kSource).isEmpty());
    expectNetEmpty(&YTSProvider::parse, "{\"status\":\"error\"}");
    expectNetEmpty(&YTSProvider::parse, "{\"data\":[]}");
    expectNetEmpty(&YTSProvider::parse, "[]");
    EXPECT_THROW(YTSProvider::parse("<html>", kSource), JsonSyntaxError);
}

// --- Torznab -----------------------------------------------------------------------

TEST(TorznabParse, ReadsItemsAttributesAndEnclosures)
{
    const QList<TorrentResult> results = TorznabProvider::parse(fixture("torznab_search.xml"), kSource);
    ASSERT_EQ(results.size(), 4); // the item without a title yields nothing; the channel title neither

    const TorrentResult &night = results[0];
    EXPECT_EQ(night.title, QStringLiteral("Night of the Living Dead 1968 1080p"));
    EXPECT_EQ(night.infoHash, QStringLiteral("abcdef0123456789abcdef0123456789abcdef01"));
    EXPECT_EQ(night.id, night.infoHash);
    EXPECT_EQ(night.seeders, 10);
    EXPECT_EQ(night.leechers, 15);
    EXPECT_EQ(night.size, 1500000000);
    EXPECT_EQ(night.torrentURL, QUrl(QStringLiteral("https://indexer.example/dl/101.torrent")));
    ASSERT_TRUE(night.magnet.has_value());
    EXPECT_TRUE(night.magnet->toString().startsWith(QStringLiteral("magnet:?xt=urn:btih:ABCDEF")));
    EXPECT_EQ(night.pageURL, QUrl(QStringLiteral("https://indexer.example/details/101")));
    EXPECT_EQ(night.sources, QStringList{kSource});

    const TorrentResult &magnetOnly = results[1];
    EXPECT_EQ(magnetOnly.title, QStringLiteral("Magnet Only & Friends"));
    EXPECT_EQ(magnetOnly.id, QStringLiteral("magnet-only-guid"));
    EXPECT_EQ(magnetOnly.infoHash, std::nullopt);
    ASSERT_TRUE(magnetOnly.magnet.has_value());
    EXPECT_EQ(magnetOnly.torrentURL, std::nullopt);
    EXPECT_EQ(magnetOnly.leechers, 0); // peers 5, seeders 10

    // No hash and no guid: the title is the id. A file: enclosure and a
    // javascript: page address are dropped.
    const TorrentResult &plain = results[2];
    EXPECT_EQ(plain.id, QStringLiteral("No Hash No Guid"));
    EXPECT_EQ(plain.leechers, 9);
    EXPECT_EQ(plain.seeders, std::nullopt);
    EXPECT_EQ(plain.torrentURL, std::nullopt);
    EXPECT_EQ(plain.pageURL, std::nullopt);
    EXPECT_EQ(plain.size, 77);

    // A CDATA title counts as present but empty; an unreadable size is not replaced
    // by the length; a magneturl that is no magnet link is dropped.
    const TorrentResult &cdata = results[3];
    EXPECT_EQ(cdata.title, QString());
    EXPECT_EQ(cdata.size, std::nullopt);
    EXPECT_EQ(cdata.magnet, std::nullopt);
    EXPECT_EQ(cdata.torrentURL, QUrl(QStringLiteral("http://indexer.example/dl/4.torrent")));
}

// Prowlarr: an item without enclosure whose "magneturl" is Prowlarr's own
// download address (it redirects to the magnet link) plays through that
// address; beside a real enclosure it is not needed.
TEST(TorznabParse, WebAddressInMagneturlIsTheTorrentUrlWhenThereIsNoOther)
{
    const QByteArray body = R"(<rss xmlns:torznab="http://torznab.com/schemas/2015/feed"><channel>
<item><title>Only Prowlarr link</title><guid>p1</guid>
  <torznab:attr name="magneturl" value="http://127.0.0.1:9696/1/download?apikey=k&amp;link=abc"/></item>
<item><title>With enclosure</title><guid>p2</guid>
  <enclosure url="http://127.0.0.1:9696/2/download?link=def" type="application/x-bittorrent"/>
  <torznab:attr name="magneturl" value="http://127.0.0.1:9696/2/magnet?link=ghi"/></item>
<item><title>Other scheme</title><guid>p3</guid>
  <torznab:attr name="magneturl" value="ftp://127.0.0.1/x"/></item>
</channel></rss>)";
    const QList<TorrentResult> results = TorznabProvider::parse(body, kSource);
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].magnet, std::nullopt);
    EXPECT_EQ(results[0].torrentURL, QUrl(QStringLiteral("http://127.0.0.1:9696/1/download?apikey=k&link=abc")));
    EXPECT_EQ(results[1].magnet, std::nullopt);
    EXPECT_EQ(results[1].torrentURL, QUrl(QStringLiteral("http://127.0.0.1:9696/2/download?link=def")));
    EXPECT_EQ(results[2].magnet, std::nullopt);
    EXPECT_EQ(results[2].torrentURL, std::nullopt);
}

struct TorznabErrorCase {
    const char *name;
    QByteArray body;
    int code;
    const char *description;
};

class TorznabErrorTest : public ::testing::TestWithParam<TorznabErrorCase> {};

TEST_P(TorznabErrorTest, IndexerErrorWinsOverItems)
{
    const TorznabErrorCase c = GetParam();
    try {
        TorznabProvider::parse(c.body, kSource);
        ADD_FAILURE() << "no error";
    } catch (const TorznabError &e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.description, QString::fromUtf8(c.description));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, TorznabErrorTest,
    ::testing::Values(
        TorznabErrorCase{"code_and_description", fixture("torznab_error.xml"), 100, "Invalid API Key"},
        TorznabErrorCase{"no_attributes", "<error/>", 0, "Indexer error"},
        TorznabErrorCase{"after_items_bad_code", "<rss><channel><item><title>x</title></item><error code=\"x\" description=\"Busy\"/>"
                         "</channel></rss>",
                         0, "Busy"},
        // Set before the document breaks: the indexer's error is still what is reported.
        TorznabErrorCase{"before_broken_document", "<rss><error code=\"201\" description=\"Limit\"/><broken>", 201, "Limit"}),
                         varmel::test::caseName<TorznabErrorCase>);

TEST(TorznabParse, MalformedAndEmptyDocuments)
{
    EXPECT_THROW(TorznabProvider::parse("<rss><channel><item><title>x</title></channel>", kSource), XmlSyntaxError);
    EXPECT_THROW(TorznabProvider::parse("", kSource), XmlSyntaxError);
    EXPECT_TRUE(TorznabProvider::parse("<?xml version=\"1.0\"?><rss/>", kSource).isEmpty());
    // A nested item starts over.
    const QList<TorrentResult> nested = TorznabProvider::parse(
        "<rss><item><title>outer</title><item><guid>g</guid><title>inner</title></item></item></rss>", kSource);
    ASSERT_EQ(nested.size(), 1);
    EXPECT_EQ(nested[0].title, QStringLiteral("inner"));
    EXPECT_EQ(nested[0].id, QStringLiteral("g"));
}

TEST(TorznabParse, EntityExpansionIsBounded)
{
    // A "billion laughs" document must fail cleanly, not eat the memory.
    QByteArray body = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    char previous = 'a';
    for (char name = 'b'; name <= 'k'; ++name) {
        body += "<!ENTITY " + QByteArray(1, name) + " \"";
        for (int i = 0; i < 10; ++i)
            body += "&" + QByteArray(1, previous) + ";";
        body += "\">";
        previous = name;
    }
    body += "]><rss><item><title>&k;</title></item></rss>";
    EXPECT_THROW(TorznabProvider::parse(body, kSource), XmlSyntaxError);
}

} // namespace
