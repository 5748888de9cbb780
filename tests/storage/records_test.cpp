/*
 * Tests the record types of the storage layer: torrent search results with the quality and format
 * labels and sort keys derived from their titles and counts, catalogue items with the addresses
 * built from a settable root, archive file lists grouped by extension, and provider configurations
 * with their JSON form. Two helpers build the inputs. One makes a minimal result, and the other
 * parses JSON text into an object. Each test sets a few fields and compares what the derived
 * accessors return against fixed tables. The catalogue root override is process-wide state, so the
 * test that sets it clears it again before it ends. Provider configs go through fromJson, toJson
 * and the list encoder and decoder, and the tests fix which inputs are accepted and which are
 * rejected.
 */
#include "storage/records.h"
#include "storage/net.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace varmel;

namespace {

// Fixes the id and sets only the title and the optional archive identifier, so every other field
// keeps its default and the label and sort methods see only what a test sets.
TorrentResult resultTitled(const QString &title, std::optional<QString> archiveID = std::nullopt)
{
    TorrentResult r;
    r.id = QStringLiteral("r1");
    r.title = title;
    r.archiveID = std::move(archiveID);
    return r;
}

// Returns an empty object when the text is not valid JSON or its top level is not an object.
QJsonObject parseObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(TorrentResultTest, QualityLabelFollowsTableOrder)
{
    // The label depends on the order of a fixed list of markers, not on their position in the
    // title: "1080p 2160p" gives 2160p, and "720p BRRip" gives 720p where "BRRIP" alone gives HD.
    // Matching ignores case ("480P", "BRRIP"), and "4K" counts as 2160p. A title with no marker,
    // including the empty title, gives an em dash.
    const struct {
        const char *title;
        const char *label;
    } cases[] = {
        {"Film.2019.4K.HDR", "2160p"},
        {"Film 1080p 2160p", "2160p"}, // table order, not position in the title
        {"Film 720p BRRip", "720p"},
        {"Film DVDRip", "SD"},
        {"Film BRRIP x264", "HD"},
        {"Film 480P", "480p"},
        {"Film WEB-DL", "\u2014"},
        {"", "\u2014"},
        {"Talk4kids", "2160p"}, // plain substring test, no word boundaries
    };
    for (const auto &c : cases)
        EXPECT_EQ(resultTitled(QString::fromUtf8(c.title)).quality(), QString::fromUtf8(c.label)) << c.title;
}

TEST(TorrentResultTest, FormatLabelIsSubstringWithCatalogueFallback)
{
    // Extensions are matched as substrings in a fixed order: "Film.mp4.mkv" gives mkv and
    // "film.avi.ogv" gives avi, and "The Movie" gives mov because "Movie" contains it. A title
    // with no marker falls back to mp4 only when an archive identifier is set; without one it
    // gives the em dash.
    const struct {
        const char *title;
        bool catalogue;
        const char *label;
    } cases[] = {
        {"The Movie", false, "mov"},
        {"Film.mp4.mkv", false, "mkv"},
        {"Night of the Dead", true, "mp4"},
        {"Night of the Dead", false, "\u2014"},
        {"Clip.WEBM", false, "webm"},
        {"film.avi.ogv", false, "avi"},
    };
    for (const auto &c : cases) {
        const TorrentResult r = resultTitled(QString::fromUtf8(c.title),
                                             c.catalogue ? std::optional<QString>(QStringLiteral("night"))
                                                         : std::nullopt);
        EXPECT_EQ(r.format(), QString::fromUtf8(c.label)) << c.title;
    }
}

TEST(TorrentResultTest, SortKeys)
{
    // Unset counts sort as -1 and unset sources as the empty string, so a result with no count
    // orders below one with a real zero.
    TorrentResult r = resultTitled(QStringLiteral("x"));
    EXPECT_EQ(r.sizeSort(), -1);
    EXPECT_EQ(r.seedersSort(), -1);
    EXPECT_EQ(r.leechersSort(), -1);
    EXPECT_EQ(r.sourceSort(), QString());

    r.size = 0;
    r.seeders = 0;
    r.leechers = 7;
    r.sources = {QStringLiteral("YTS"), QStringLiteral("ApiBay")};
    EXPECT_EQ(r.sizeSort(), 0);
    EXPECT_EQ(r.seedersSort(), 0);
    EXPECT_EQ(r.leechersSort(), 7);
    // The two sources, given out of alphabetical order, come back sorted and joined with a comma
    // and a space.
    EXPECT_EQ(r.sourceSort(), QStringLiteral("ApiBay, YTS"));
    // No seeder count sorts below zero seeders.
    EXPECT_LT(resultTitled(QStringLiteral("y")).seedersSort(), r.seedersSort());
}

TEST(TorrentResultTest, EqualityAndHashCoverEveryField)
{
    TorrentResult a = resultTitled(QStringLiteral("Film"));
    a.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:abc"));
    // Copies must be equal and hash alike; changing only baseTitle, or only seeders, must make
    // them unequal, so both fields take part in the comparison.
    TorrentResult b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.baseTitle = QStringLiteral("Film");
    EXPECT_NE(a, b);
    b = a;
    b.seeders = 0;
    EXPECT_NE(a, b);
}

TEST(MediaItemTest, CatalogueAddressesEncodeTheIdentifier)
{
    const QString root = catalogueRoot();
    // Each identifier is percent-encoded as a single path segment. A space, "?" and "#", which
    // would otherwise end the path or start a query or fragment, become %20, %3F and %23, and "é"
    // becomes its UTF-8 bytes %C3%A9. An empty identifier leaves the path ending in its slash.
    const struct {
        const char *id;
        const char *thumbnail;
        const char *page;
    } cases[] = {
        {"night_of_the_living_dead", "/services/img/night_of_the_living_dead", "/details/night_of_the_living_dead"},
        {"a b?c#d", "/services/img/a%20b%3Fc%23d", "/details/a%20b%3Fc%23d"},
        {"caf\u00e9", "/services/img/caf%C3%A9", "/details/caf%C3%A9"},
        {"", "/services/img/", "/details/"},
    };
    for (const auto &c : cases) {
        MediaItem item;
        item.id = QString::fromUtf8(c.id);
        // FullyEncoded keeps the escapes visible in the compared text.
        EXPECT_EQ(item.thumbnailURL().toString(QUrl::FullyEncoded), root + QString::fromUtf8(c.thumbnail)) << c.id;
        EXPECT_EQ(item.pageURL().toString(QUrl::FullyEncoded), root + QString::fromUtf8(c.page)) << c.id;
    }
}

TEST(MediaItemTest, AddressesFollowTheCatalogueRootAndFallBackToIt)
{
    // The constant fixes the default root; an override then applies to every address built
    // afterwards in this process.
    EXPECT_EQ(QString::fromLatin1(kCatalogueRootAddress), QStringLiteral("https://archive.org"));
    setCatalogueRootOverride(QStringLiteral("http://127.0.0.1:8080"));
    MediaItem item;
    item.id = QStringLiteral("x");
    EXPECT_EQ(item.pageURL(), QUrl(QStringLiteral("http://127.0.0.1:8080/details/x")));
    // A root that makes no valid address gives the root itself.
    setCatalogueRootOverride(QStringLiteral("http://bad host"));
    EXPECT_EQ(item.thumbnailURL(), QUrl(QStringLiteral("http://bad host")));
    // An empty override clears it, so catalogueRoot() falls back to the constant and later tests
    // see the default root again.
    setCatalogueRootOverride(QString());
    EXPECT_EQ(catalogueRoot(), QStringLiteral("https://archive.org"));
}

TEST(ArchiveDetailsTest, GroupsFilesByLowerCasedExtension)
{
    ArchiveDetails details;
    // The names cover upper-case extensions, a dot in a folder name with none in the file name, a
    // name that starts with a dot, two torrent files, and a double extension.
    const char *names[] = {"film.MP4",   "film.mpeg", "README",      "dir.v2/noext", "sub/a.srt",
                           "b.VTT",      "x.torrent", "y.torrent",   "clip.m4v",     "c.mkv",
                           "trailer.mov", ".hidden",  "archive.tar.gz"};
    for (const char *name : names)
        details.files.append(ArchiveFile{QString::fromLatin1(name), QString(), std::nullopt, QUrl()});

    const auto namesOf = [](const QList<ArchiveFile> &files) {
        QStringList out;
        for (const ArchiveFile &f : files)
            out.append(f.name);
        return out;
    };
    // Each group keeps the order of the input list. mp4, m4v and mov are playable, mpeg and mkv
    // are other videos, and srt and vtt are subtitles, matched in any case. README, ".hidden" and
    // the tar archive belong to no group.
    EXPECT_EQ(namesOf(details.playable()),
              (QStringList{"film.MP4", "clip.m4v", "trailer.mov"}));
    EXPECT_EQ(namesOf(details.otherVideos()), (QStringList{"film.mpeg", "c.mkv"}));
    EXPECT_EQ(namesOf(details.subtitles()), (QStringList{"sub/a.srt", "b.VTT"}));
    ASSERT_TRUE(details.torrent().has_value());
    // With two torrent files present, torrent() gives the first in list order.
    EXPECT_EQ(details.torrent()->name, QStringLiteral("x.torrent"));

    const auto extensionOf = [](const char *name) {
        ArchiveFile file;
        file.name = QString::fromLatin1(name);
        return file.extension();
    };
    EXPECT_EQ(extensionOf("README"), QString());
    // "dir.v2/noext" gives no extension, so a dot before the last slash is not used.
    EXPECT_EQ(extensionOf("dir.v2/noext"), QString());
    // Only the text after the last dot counts, lower-cased: "b.Tar.GZ" gives "gz".
    EXPECT_EQ(extensionOf("a/b.Tar.GZ"), QStringLiteral("gz"));

    ArchiveDetails none;
    // An empty file list gives no torrent.
    EXPECT_FALSE(none.torrent().has_value());
}

TEST(ProviderKindTest, RawValuesAndOrder)
{
    // The raw texts are compared by position with kAllProviderKinds, which also fixes that array's
    // order. The mapping back must reject a differently-cased text and the empty text.
    const QStringList raws{"archiveOrg", "apibay", "yts", "torznab"};
    ASSERT_EQ(kAllProviderKinds.size(), 4u);
    for (std::size_t i = 0; i < kAllProviderKinds.size(); ++i) {
        EXPECT_EQ(rawValue(kAllProviderKinds[i]), raws[i]);
        EXPECT_EQ(providerKindFromRawValue(raws[i]), kAllProviderKinds[i]);
    }
    EXPECT_FALSE(providerKindFromRawValue(QStringLiteral("ArchiveOrg")).has_value());
    EXPECT_FALSE(providerKindFromRawValue(QString()).has_value());
}

TEST(ProviderConfigTest, MinimalObjectReadsWithDefaultsAndFreshIdentity)
{
    const QJsonObject object = parseObject(R"({"name":"Jackett","kind":"torznab"})");
    // Reading the same object twice gives two different ids, so an object without "id" gets a
    // fresh identity on each read. The missing optional keys take their defaults: enabled, no
    // address, no key and no mirrors.
    const auto first = ProviderConfig::fromJson(object);
    const auto second = ProviderConfig::fromJson(object);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, QStringLiteral("Jackett"));
    EXPECT_EQ(first->kind, ProviderKind::torznab);
    EXPECT_TRUE(first->enabled);
    EXPECT_EQ(first->baseURL, QString());
    EXPECT_EQ(first->apiKey, QString());
    EXPECT_TRUE(first->mirrors.isEmpty());
    EXPECT_FALSE(first->id.isNull());
    EXPECT_NE(first->id, second->id);
}

TEST(ProviderConfigTest, ReadAcceptsOrRejectsAsTheRulesSay)
{
    // Name and kind are required and must be strings, though the name may be empty. Optional keys
    // may be missing or null, but when present they must have their exact JSON type, so a boolean
    // given as "true" or 1 is refused. Every mirror must be a string. The id must be a UUID
    // without braces, in either letter case.
    const struct {
        const char *json;
        bool ok;
    } cases[] = {
        {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"A","kind":"apibay","baseURL":"https://x","apiKey":"k","enabled":false,"mirrors":["https://y"]})", true},
        {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"A","kind":"yts"})", true},
        {R"({"id":null,"name":"A","kind":"yts","baseURL":null,"enabled":null,"mirrors":null})", true},
        {R"({"name":"","kind":"archiveOrg"})", true},
        {R"({"kind":"yts"})", false},                           // name missing
        {R"({"name":"A"})", false},                             // kind missing
        {R"({"name":null,"kind":"yts"})", false},               // required key null
        {R"({"name":"A","kind":"rss"})", false},                // unknown kind
        {R"({"name":"A","kind":"YTS"})", false},                // raw texts are case-sensitive
        {R"({"name":7,"kind":"yts"})", false},                  // wrong type
        {R"({"name":"A","kind":"yts","enabled":"true"})", false},
        {R"({"name":"A","kind":"yts","enabled":1})", false},
        {R"({"name":"A","kind":"yts","baseURL":5})", false},
        {R"({"name":"A","kind":"yts","apiKey":false})", false},
        {R"({"name":"A","kind":"yts","mirrors":"https://y"})", false},
        {R"({"name":"A","kind":"yts","mirrors":["a",3]})", false},
        {R"({"id":"not-a-uuid","name":"A","kind":"yts"})", false},
        {R"({"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","name":"A","kind":"yts"})", false},
        {R"({"id":42,"name":"A","kind":"yts"})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProviderConfig::fromJson(parseObject(c.json)).has_value(), c.ok) << c.json;
}

TEST(ProviderConfigTest, WritesAllSevenKeysAndRoundTrips)
{
    // Only id, name, kind and enabled are set, so the check below shows that the optional keys are
    // written even when they hold their defaults.
    ProviderConfig config;
    config.id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    config.name = QStringLiteral("Local");
    config.kind = ProviderKind::apibay;
    config.enabled = false;

    const QJsonObject object = config.toJson();
    // All seven keys are present, with the id written in upper case without braces and the kind as
    // its raw text.
    EXPECT_EQ(object.size(), 7);
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(object.value("kind").toString(), QStringLiteral("apibay"));
    EXPECT_TRUE(object.value("baseURL").isString());
    EXPECT_TRUE(object.value("apiKey").isString());
    EXPECT_TRUE(object.value("enabled").isBool());
    EXPECT_TRUE(object.value("mirrors").isArray());
    // Reading back what toJson wrote must give an equal config; the second round trip repeats this
    // with mirrors and an API key set.
    EXPECT_EQ(ProviderConfig::fromJson(object), config);

    config.mirrors = {QStringLiteral("https://m1"), QStringLiteral("https://m2")};
    config.apiKey = QStringLiteral("secret");
    EXPECT_EQ(ProviderConfig::fromJson(config.toJson()), config);
}

TEST(ProviderConfigTest, EqualityComparesAllFields)
{
    ProviderConfig a;
    a.id = QUuid::createUuid();
    a.name = QStringLiteral("A");
    ProviderConfig b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // A change to mirrors alone, and then to the id alone, must each make the configs unequal.
    b.mirrors.append(QStringLiteral("https://m"));
    EXPECT_NE(a, b);
    b = a;
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
}

TEST(ProviderConfigTest, ListDecodingIsAllOrNothing)
{
    ProviderConfig a;
    a.id = QUuid::createUuid();
    a.name = QStringLiteral("A");
    a.kind = ProviderKind::yts;
    // The same config appears twice; encoding and decoding keep both entries rather than merging
    // them.
    const QByteArray encoded = encodeProviderList({a, a});
    EXPECT_FALSE(encoded.contains('\n')); // compact
    EXPECT_EQ(decodeProviderList(encoded), (QList<ProviderConfig>{a, a}));

    EXPECT_EQ(decodeProviderList("[]"), QList<ProviderConfig>());
    // One bad entry, whether an unknown kind or a non-object, fails the whole decode instead of
    // dropping that entry. A top-level object, non-JSON text and empty input fail too, while "[]"
    // gives an empty list, not an absent one.
    EXPECT_FALSE(decodeProviderList(R"([{"name":"A","kind":"yts"},{"name":"B","kind":"nope"}])").has_value());
    EXPECT_FALSE(decodeProviderList(R"([{"name":"A","kind":"yts"}, 3])").has_value());
    EXPECT_FALSE(decodeProviderList(R"({"name":"A","kind":"yts"})").has_value());
    EXPECT_FALSE(decodeProviderList("not json").has_value());
    EXPECT_FALSE(decodeProviderList("").has_value());
}
