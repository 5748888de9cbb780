/*
 * Tests ArchiveOrgProvider in two layers. Its static helpers (sanitize, buildQuery, first,
 * parseSearch) and parseDetails are checked on fixed inputs. Search and details are then checked
 * against a local TestHttpServer, awaited through await. The parsing tests pin how loosely shaped
 * JSON is read, when a list with one bad element is dropped whole, and how texts, rows and file
 * names are bounded by the provider's k-constants and ShownText::cut. The network tests check the
 * request query, HTTP and shape failures as NetError, and timeouts, oversized answers and
 * cancellation as UrlError codes.
 */
#include "providers/archive_org_provider.h"
#include "providers/shown_text.h"
#include "provider_test_support.h"
#include "support/test_http_server.h"
#include "test_fixtures.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QJsonObject>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// One sanitize row: the raw text and the words expected back, in their order.
struct SanitizeCase {
    const char *name;
    const char *text;
    QStringList words;
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

// Going by the rows, sanitize keeps runs of letters and numbers, including accents, combining
// marks, CJK, number forms and letters outside the basic plane. It splits on everything else, so
// query syntax such as ':', '(' and '-' disappears.
TEST_P(SanitizeTest, KeepsLettersAndNumbersOnly)
{
    EXPECT_EQ(ArchiveOrgProvider::sanitize(QString::fromUtf8(GetParam().text)), GetParam().words);
}

// The last argument is gtest's name generator, so each instance is labelled from its row through
// caseName.
INSTANTIATE_TEST_SUITE_P(
    Texts, SanitizeTest,
    ::testing::Values(SanitizeCase{"words_and_digits", "Metropolis 1927", {"Metropolis", "1927"}},
                      SanitizeCase{"accents_and_punctuation", "Amélie: \"le (fabuleux)\" destin-d'Amélie!", {"Amélie", "le", "fabuleux", "destin", "d", "Amélie"}},
                      SanitizeCase{"cjk_and_number_forms", "東京物語 ½ ⅷ", {"東京物語", "½", "ⅷ"}},
                      SanitizeCase{"query_syntax", "title:(x) OR -y", {"title", "x", "OR", "y"}},
                      SanitizeCase{"astral_letters", "𝔄𝔟 c", {"𝔄𝔟", "c"}},
                      SanitizeCase{"combining_accent", "Ame\u0301lie 2", {"Ame\u0301lie", "2"}},
                      SanitizeCase{"punctuation_only", " ,.;:!? ", {}}, SanitizeCase{"empty", "", {}}),
                         varmel::test::caseName<SanitizeCase>);

// Either part may be absent. In the rows, an absent text, an empty extra, or a text that sanitizes
// to no words leaves that part out of the query.
struct QueryCase {
    const char *name;
    std::optional<QString> text;
    std::optional<QString> extra;
    const char *query;
};

class BuildQueryTest : public ::testing::TestWithParam<QueryCase> {};

// In every row with words, buildQuery joins the words with AND inside each of title, description
// and subject, ORs those three groups, then adds the movies media type and the exclusion of
// restricted items, with extra last. For example, "x" with "year:1968" gives the fourth row's
// query.
TEST_P(BuildQueryTest, FixedPartsWithOptionalGroupAndExtra)
{
    EXPECT_EQ(ArchiveOrgProvider::buildQuery(GetParam().text, GetParam().extra), QString::fromUtf8(GetParam().query));
}

// "?!" sanitizes to no words, so the whole title/description/subject group is dropped. The empty
// extra is treated like an absent one, leaving only the two fixed parts.
INSTANTIATE_TEST_SUITE_P(
    Queries, BuildQueryTest,
    ::testing::Values(
        QueryCase{"text_only", QStringLiteral("Metropolis 1927"), std::nullopt,
                  "(title:(Metropolis AND 1927) OR description:(Metropolis AND 1927) OR subject:(Metropolis AND 1927)) "
                  "AND mediatype:(movies) AND -access-restricted-item:true"},
        QueryCase{"extra_only", std::nullopt, QStringLiteral("collection:(feature_films)"),
                  "mediatype:(movies) AND -access-restricted-item:true AND collection:(feature_films)"},
        QueryCase{"punctuation_and_empty_extra", QStringLiteral("?!"), QString(), "mediatype:(movies) AND -access-restricted-item:true"},
        QueryCase{"text_and_extra", QStringLiteral("x"), QStringLiteral("year:1968"),
                  "(title:(x) OR description:(x) OR subject:(x)) AND mediatype:(movies) AND "
                  "-access-restricted-item:true AND year:1968"}),
                         varmel::test::caseName<QueryCase>);

// first reduces any JSON value to an optional string. Strings come back as is, numbers as decimal
// text and true as "1". Arrays give their first element, followed recursively. Null, undefined,
// objects and empty arrays give nothing.
TEST(ArchiveFirstTest, TextOfAnyJsonValue)
{
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonValue(QStringLiteral("a"))), QStringLiteral("a"));
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonValue(1927)), QStringLiteral("1927"));
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonValue(true)), QStringLiteral("1"));
    // Nesting is followed into the first element at each level, so "deep" wins over the later "b".
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonArray{QJsonArray{QStringLiteral("deep")}, QStringLiteral("b")}),
              QStringLiteral("deep"));
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonArray{}), std::nullopt);
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonValue(QJsonValue::Null)), std::nullopt);
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonObject{}), std::nullopt);
    EXPECT_EQ(ArchiveOrgProvider::first(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

// Reads the search fixture. Documents with odd field shapes are kept with default fields rather
// than dropped, so all four come back, in their order.
TEST(ArchiveParseSearchTest, ReadsDocumentsTolerantly)
{
    const QList<MediaItem> items = ArchiveOrgProvider::parseSearch(fixture("archive_search.json"));
    ASSERT_EQ(items.size(), 4);

    // The fully populated document. Its summary keeps the newline and the ampersand as written in
    // the answer.
    const MediaItem &night = items[0];
    EXPECT_EQ(night.id, QStringLiteral("night_of_the_living_dead"));
    EXPECT_EQ(night.title, QStringLiteral("Night of the Living Dead"));
    EXPECT_EQ(night.year, QStringLiteral("1968"));
    EXPECT_EQ(night.summary, QStringLiteral("Classic horror.\nPublic domain & free."));
    EXPECT_EQ(night.creator, QStringLiteral("George A. Romero"));
    EXPECT_EQ(night.downloads, 123456);
    EXPECT_EQ(night.licenseURL, QStringLiteral("http://creativecommons.org/publicdomain/mark/1.0/"));
    EXPECT_EQ(night.subjects, (QStringList{QStringLiteral("horror"), QStringLiteral("zombies")}));

    const MediaItem &numeric = items[1];
    EXPECT_EQ(numeric.id, QStringLiteral("1927"));
    EXPECT_EQ(numeric.title, QStringLiteral("1927"));
    EXPECT_EQ(numeric.year, QStringLiteral("1927"));
    EXPECT_EQ(numeric.downloads, 0); // "12.5"
    EXPECT_EQ(numeric.subjects, QStringList{QStringLiteral("silent; classic")}); // unsplit here

    // A mixed list of subjects reads as no subjects at all, and a missing description reads as no
    // summary rather than an empty one.
    const MediaItem &letters = items[2];
    EXPECT_EQ(letters.title, QStringLiteral("First title"));
    EXPECT_EQ(letters.downloads, 0);
    EXPECT_TRUE(letters.subjects.isEmpty()); // a mixed list
    EXPECT_EQ(letters.summary, std::nullopt);

    EXPECT_EQ(items[3].downloads, 42);
    EXPECT_TRUE(items[3].subjects.isEmpty());
}

// Each of these bodies gives an empty list: text that is not JSON, a top-level array, no response,
// docs that is not an array. The last shows that a single non-object element discards the whole
// docs list, not just itself.
TEST(ArchiveParseSearchTest, UnexpectedShapesGiveNothing)
{
    for (const QByteArray &body : {QByteArray("not json"), QByteArray("[]"), QByteArray("{\"responseHeader\":{}}"),
                                  QByteArray("{\"response\":{\"docs\":{}}}"),
                                  QByteArray("{\"response\":{\"docs\":[{\"identifier\":\"a\"}, 1]}}")}) {
        EXPECT_TRUE(ArchiveOrgProvider::parseSearch(body).isEmpty()) << body.toStdString();
    }
}

// parseDetails takes the identifier from its argument, not from the body. It builds each file's
// address as root/download/<identifier>/<name>, encoding blanks and '#' while keeping slashes as
// path separators.
TEST(ArchiveParseDetailsTest, ItemFilesAndOrder)
{
    const ArchiveOrgProvider catalogue(QStringLiteral("https://archive.test"));
    const std::optional<ArchiveDetails> details =
        catalogue.parseDetails(fixture("archive_metadata.json"), QStringLiteral("night of/the"));
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->item.id, QStringLiteral("night of/the"));
    EXPECT_EQ(details->item.title, QStringLiteral("Night of the Living Dead"));
    EXPECT_EQ(details->item.year, QStringLiteral("1968"));
    EXPECT_EQ(details->item.summary, QStringLiteral("A classic."));
    EXPECT_EQ(details->item.downloads, 0);
    EXPECT_EQ(details->item.subjects, (QStringList{QStringLiteral("horror"), QStringLiteral("zombies"), QString(),
                                                   QStringLiteral("cult\tclassic")}));
    EXPECT_FALSE(details->restricted); // a JSON true reads as 1

    QStringList names;
    for (const ArchiveFile &file : details->files)
        names << file.name;
    // The expected list pins the exact order in which parseDetails returns the files, so any
    // change to that order shows up here.
    EXPECT_EQ(names, (QStringList{QStringLiteral("extras/night.mp4"), QStringLiteral("night h264 #1.mp4"),
                                  QStringLiteral("night_archive.torrent"), QStringLiteral("night.ogv"),
                                  QStringLiteral("/lead//trail/"), QStringLiteral("night.srt")}));
    EXPECT_EQ(details->files[0].url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://archive.test/download/night%20of/the/extras/night.mp4"));
    EXPECT_EQ(details->files[1].url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://archive.test/download/night%20of/the/night%20h264%20%231.mp4"));
    // Empty path segments collapse in the address: "/lead//trail/" ends as
    // ".../night%20of/the/lead/trail", while the file keeps its name as listed.
    EXPECT_EQ(details->files[4].url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://archive.test/download/night%20of/the/lead/trail"));
    EXPECT_EQ(details->files[0].size, 500);
    EXPECT_EQ(details->files[2].size, 2048);
    EXPECT_EQ(details->files[4].format, QString());
    // A file whose size cannot be read has no size rather than a size of zero.
    EXPECT_EQ(details->files[5].size, std::nullopt);
    // playable and torrent are derived from files; here two of the six files count as playable,
    // and a torrent is found.
    EXPECT_EQ(details->playable().size(), 2);
    ASSERT_TRUE(details->torrent().has_value());
}

// The string "true" marks the item restricted, unlike the JSON true in the fixture. With no title
// in the metadata, the identifier is used as the title.
TEST(ArchiveParseDetailsTest, RestrictionFlagAndShapes)
{
    const ArchiveOrgProvider catalogue(QStringLiteral("https://archive.test"));
    const auto restricted = catalogue.parseDetails(
        "{\"metadata\":{\"access-restricted-item\":\"true\",\"subject\":[\"a\",\"b\"]},\"files\":[{\"name\":\"a\"},3]}",
        QStringLiteral("id"));
    ASSERT_TRUE(restricted.has_value());
    EXPECT_TRUE(restricted->restricted);
    EXPECT_EQ(restricted->item.title, QStringLiteral("id"));
    EXPECT_EQ(restricted->item.subjects, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(restricted->files.isEmpty()); // one non-object spoils the list
    // Details need a metadata object. An answer with only files, with metadata as an array, or
    // with a body that is not JSON gives no details at all.
    EXPECT_FALSE(catalogue.parseDetails("{\"files\":[]}", QStringLiteral("id")).has_value());
    EXPECT_FALSE(catalogue.parseDetails("{\"metadata\":[]}", QStringLiteral("id")).has_value());
    EXPECT_FALSE(catalogue.parseDetails("<html>", QStringLiteral("id")).has_value());
}

// A file's name makes its address, so it is kept whole up to the longest
// path a server keeps; a file named past that is dropped, the others stay.
TEST(ArchiveParseDetailsTest, AFileNamedPastAnyPathIsDropped)
{
    const ArchiveOrgProvider catalogue(QStringLiteral("https://archive.test"));
    // The longest name still kept: kMaxFileNameChars characters in all, four of them the ".mp4"
    // extension.
    const QString longest = QString(ArchiveOrgProvider::kMaxFileNameChars - 4, QLatin1Char('n')) + ".mp4";
    // A name of a million and four characters, far past the limit. It is listed first to show that
    // dropping it keeps every file after it.
    const QString tooLong = QString(1024 * 1024, QLatin1Char('n')) + ".mp4";
    const QJsonObject answer{
        {"metadata", QJsonObject{{"title", "Film"}}},
        {"files", QJsonArray{QJsonObject{{"name", tooLong}, {"format", "h.264"}},
                             QJsonObject{{"name", longest}, {"format", "h.264"}},
                             QJsonObject{{"name", "film.mp4"}, {"format", "h.264"}}}}};
    const std::optional<ArchiveDetails> details =
        catalogue.parseDetails(QJsonDocument(answer).toJson(QJsonDocument::Compact), QStringLiteral("film"));
    ASSERT_TRUE(details.has_value());
    ASSERT_EQ(details->files.size(), 2);
    EXPECT_EQ(details->files[0].name, longest);
    // The kept name goes into the address unchanged, since 'n' and ".mp4" need no encoding.
    EXPECT_EQ(details->files[0].url.toString(), "https://archive.test/download/film/" + longest);
    EXPECT_EQ(details->files[1].name, QStringLiteral("film.mp4"));
    EXPECT_EQ(details->playable().size(), 2);
}

// A real round trip through the local server. It checks the query string search sends, the details
// it reads, and the errors for an empty answer and a missing item.
TEST(ArchiveOrgProviderTest, SearchAndDetailsAgainstALocalCatalogue)
{
    TestHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/advancedsearch.php"),
                    TestHttpServer::bytesReply(fixture("archive_search.json"), "application/json"));
    server.setRoute(QStringLiteral("/metadata/night%20of/the"),
                    TestHttpServer::bytesReply(fixture("archive_metadata.json"), "application/json"));
    server.setRoute(QStringLiteral("/metadata/bare"), TestHttpServer::bytesReply("{}", "application/json"));
    const QString root = server.baseUrl().toString(QUrl::StripTrailingSlash);
    const ArchiveOrgProvider catalogue(root);

    // "C++ night" sanitizes to "C" and "night", so the q value below holds no plus signs. The 30
    // rows and page 2 are passed through as text.
    const QList<MediaItem> items = await(catalogue.search(QStringLiteral("C++ night"), std::nullopt,
                                                          QStringLiteral("downloads desc"), 30, 2));
    EXPECT_EQ(items.size(), 4);
    // One search makes exactly one request, so requests()[0] is that search.
    ASSERT_EQ(server.requests().size(), 1);
    const QString query = server.requests()[0].query;
    EXPECT_EQ(decodedValues(query, QStringLiteral("q")),
              QStringList{QStringLiteral("(title:(C AND night) OR description:(C AND night) OR subject:(C AND night)) "
                                         "AND mediatype:(movies) AND -access-restricted-item:true")});
    // fl[] is repeated once for each field name, in kSearchFields order.
    EXPECT_EQ(decodedValues(query, QStringLiteral("fl[]")), ArchiveOrgProvider::kSearchFields);
    EXPECT_EQ(decodedValues(query, QStringLiteral("sort[]")), QStringList{QStringLiteral("downloads desc")});
    EXPECT_EQ(decodedValues(query, QStringLiteral("rows")), QStringList{QStringLiteral("30")});
    EXPECT_EQ(decodedValues(query, QStringLiteral("page")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(decodedValues(query, QStringLiteral("output")), QStringList{QStringLiteral("json")});
    // Only the ends of the parameter order are fixed: q comes first and output last.
    QStringList order;
    for (const auto &item : decodedQuery(query))
        order.append(item.first);
    EXPECT_EQ(order.first(), QStringLiteral("q"));
    EXPECT_EQ(order.last(), QStringLiteral("output"));

    // The identifier's blank is percent-encoded and its slash kept, which is why the route is
    // registered as /metadata/night%20of/the.
    const ArchiveDetails details = await(catalogue.details(QStringLiteral("night of/the")));
    EXPECT_EQ(details.item.title, QStringLiteral("Night of the Living Dead"));
    EXPECT_EQ(details.files.size(), 6);

    // "bare" is answered with {}, which has no metadata. details then throws NetError, matching
    // parseDetails giving nothing for such a body.
    EXPECT_THROW(await(catalogue.details(QStringLiteral("bare"))), NetError);
    try {
        // No route is set for "missing", so the server answers 404, and the error's description is
        // just the status.
        await(catalogue.details(QStringLiteral("missing")));
        ADD_FAILURE();
    } catch (const NetError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("HTTP 404"));
    }
}

// The server holds the request without answering. The 300 ms given to the constructor runs out,
// and the failure is reported as a UrlError with Code::timedOut, not as a NetError.
TEST(ArchiveOrgProviderTest, SilentCatalogueTimesOut)
{
    TestHttpServer server;
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/advancedsearch.php"), silent);
    const ArchiveOrgProvider catalogue(server.baseUrl().toString(QUrl::StripTrailingSlash),
                                       std::chrono::milliseconds(300));
    try {
        await(catalogue.search(QStringLiteral("x"), std::nullopt, QStringLiteral("downloads desc"), 30, 1));
        ADD_FAILURE();
    } catch (const UrlError &e) {
        EXPECT_EQ(e.code(), UrlError::Code::timedOut);
    }
}

// With no argument the provider uses catalogueRoot(). A root that is not a valid address makes
// searchURL give nothing rather than a broken URL.
TEST(ArchiveOrgProviderTest, DefaultsToTheCatalogueRoot)
{
    EXPECT_EQ(ArchiveOrgProvider().root(), catalogueRoot());
    EXPECT_FALSE(ArchiveOrgProvider(QStringLiteral("::not a root")).searchURL(std::nullopt, std::nullopt, {}, 1, 1));
}

} // namespace

// --- answers too large to read or to show --------------------------------------

namespace {

// Wraps docs in the response.docs shape that parseSearch reads, as compact JSON.
QByteArray searchAnswer(const QJsonArray &docs)
{
    return QJsonDocument(QJsonObject{{"response", QJsonObject{{"docs", docs}}}}).toJson(QJsonDocument::Compact);
}

} // namespace

// The body is blanks between braces, 1024 bytes past kMaxSearchBytes. Search refuses it by size
// with dataLengthExceedsMaximum and that code's fixed description.
TEST(ArchiveOrgProviderTest, AnOversizedSearchAnswerIsAClearError)
{
    TestHttpServer server;
    QByteArray huge(ArchiveOrgProvider::kMaxSearchBytes + 1024, ' ');
    huge[0] = '{';
    huge[huge.size() - 1] = '}';
    server.setRoute(QStringLiteral("/advancedsearch.php"), TestHttpServer::bytesReply(huge, "application/json"));
    const ArchiveOrgProvider catalogue(server.baseUrl().toString(QUrl::StripTrailingSlash));
    try {
        await(catalogue.search(QStringLiteral("x"), std::nullopt, QStringLiteral("downloads desc"), 30, 1));
        ADD_FAILURE();
    } catch (const UrlError &e) {
        EXPECT_EQ(e.code(), UrlError::Code::dataLengthExceedsMaximum);
        EXPECT_EQ(e.description(), QStringLiteral("The resource exceeds the maximum size."));
    }
}

// Ten documents past the cap: only the first kMaxSearchRows are kept, in order, so the last kept
// id is film-(kMaxSearchRows - 1).
TEST(ArchiveParseSearchTest, ReadsNoMoreThanTheRowCap)
{
    QJsonArray docs;
    for (qsizetype i = 0; i < ArchiveOrgProvider::kMaxSearchRows + 10; ++i)
        docs.append(QJsonObject{{"identifier", QStringLiteral("film-%1").arg(i)}});
    const QList<MediaItem> items = ArchiveOrgProvider::parseSearch(searchAnswer(docs));
    ASSERT_EQ(items.size(), ArchiveOrgProvider::kMaxSearchRows);
    EXPECT_EQ(items.last().id, QStringLiteral("film-%1").arg(ArchiveOrgProvider::kMaxSearchRows - 1));
}

// Catalogue texts are cut by the program's one cutter: a letter keeps its
// accent where the cut falls between them.
TEST(ArchiveParseSearchTest, ACutKeepsAnAccentWithItsLetter)
{
    const QString accented = QStringLiteral("e\u0301");
    // The accent is the last character the cut may keep, its letter the one before.
    const QString title = QString(ArchiveOrgProvider::kMaxTitleChars - 2, QLatin1Char('x')) + accented + "tail";
    // With a cap of N, the x's fill places 0 to N-3, 'e' is at N-2 and its accent at N-1. The
    // first N characters therefore end with the accent, and only "tail" falls past the cut.
    const QList<MediaItem> items =
        ArchiveOrgProvider::parseSearch(searchAnswer(QJsonArray{QJsonObject{{"identifier", "a"}, {"title", title}}}));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].title, ShownText::cut(title, ArchiveOrgProvider::kMaxTitleChars));
    // The cut puts U+2026 right after the kept text, so the title must end with the letter, its
    // accent and then the ellipsis.
    EXPECT_TRUE(items[0].title.endsWith(accented + QChar(0x2026)));
}

// An unbroken half-megabyte title (and its like) is cut when read, in search
// answers and item metadata alike.
TEST(ArchiveParseSearchTest, LongTextsAreCut)
{
    // Half a megabyte of a single letter, with no blank or sign where a cut could fall more
    // naturally.
    const QString longText(512 * 1024, QLatin1Char('W'));
    QJsonArray subjects;
    // 200 subjects of 1000 characters each. The assertions below show both the number of subjects
    // and each subject's length are capped.
    for (int i = 0; i < 200; ++i)
        subjects.append(longText.left(1000));
    const QJsonObject fields{{"title", longText},        {"creator", longText},
                             {"description", longText},  {"year", longText},
                             {"licenseurl", "https://example.org/" + longText}, {"subject", subjects}};
    QJsonObject doc = fields;
    doc.insert("identifier", "long");
    const QList<MediaItem> items = ArchiveOrgProvider::parseSearch(searchAnswer(QJsonArray{doc}));
    const ArchiveOrgProvider catalogue(QStringLiteral("https://catalogue.test"));
    const std::optional<ArchiveDetails> details = catalogue.parseDetails(
        QJsonDocument(QJsonObject{{"metadata", fields}}).toJson(QJsonDocument::Compact), QStringLiteral("long"));
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(details);
    // The same caps must hold whether the item came from a search document or from item metadata.
    for (const MediaItem &item : {items[0], details->item}) {
        EXPECT_EQ(item.id, QStringLiteral("long"));
        // Each within its length and the "…" that marks the cut.
        EXPECT_EQ(item.title, ShownText::cut(longText, ArchiveOrgProvider::kMaxTitleChars));
        // Each capped text is its limit plus one character, the ellipsis.
        EXPECT_EQ(item.title.size(), ArchiveOrgProvider::kMaxTitleChars + 1);
        EXPECT_TRUE(item.title.endsWith(QChar(0x2026)));
        EXPECT_EQ(item.creator->size(), ArchiveOrgProvider::kMaxCreatorChars + 1);
        EXPECT_EQ(item.summary->size(), ArchiveOrgProvider::kMaxSummaryChars + 1);
        EXPECT_EQ(item.year->size(), ArchiveOrgProvider::kMaxYearChars + 1);
        EXPECT_FALSE(item.licenseURL); // a cut link would lead nowhere
        ASSERT_EQ(item.subjects.size(), ArchiveOrgProvider::kMaxSubjects);
        EXPECT_EQ(item.subjects[0].size(), ArchiveOrgProvider::kMaxSubjectChars + 1);
    }
}

// A large search answer is read on the thread pool: while the pool is busy
// the fetched answer waits, and the GUI thread's events keep running.
TEST(ArchiveOrgProviderTest, SearchAnswerIsReadOnThePool)
{
    // 400 documents with 300-character descriptions, enough to pass kReadInPlaceBytes, which the
    // assertion checks before the test depends on it.
    TestHttpServer server;
    QJsonArray docs;
    for (int i = 0; i < 400; ++i)
        docs.append(QJsonObject{{"identifier", QStringLiteral("film-%1").arg(i)}, {"description", QString(300, 'd')}});
    const QByteArray answer = searchAnswer(docs);
    ASSERT_GT(answer.size(), ArchiveOrgProvider::kReadInPlaceBytes);
    server.setRoute(QStringLiteral("/advancedsearch.php"), TestHttpServer::bytesReply(answer, "application/json"));
    const ArchiveOrgProvider catalogue(server.baseUrl().toString(QUrl::StripTrailingSlash));

    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // The global pool is narrowed to one thread, and that thread is then blocked. A parse queued
    // by search cannot start until poolFree is released.
    pool->setMaxThreadCount(1);
    QSemaphore poolFree;
    QSemaphore poolTaken;
    // The pool is let go however the test ends.
    const auto release = qScopeGuard([&] {
        // The blocker is released only if the test body has not already done so, so waitForDone
        // cannot hang; after that the pool gets back its earlier thread count.
        if (poolFree.available() == 0)
            poolFree.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });
    // The blocker signals poolTaken as soon as it runs, then waits on poolFree. Acquiring
    // poolTaken below proves the only thread is busy before the search begins.
    pool->start([&] {
        poolTaken.release();
        poolFree.acquire();
    });
    poolTaken.acquire();

    std::optional<QList<MediaItem>> items;
    // The catalogue is taken by value, so the coroutine frame holds its own copy for as long as
    // the search runs. items is set only when the search completes.
    [](const ArchiveOrgProvider catalogue, std::optional<QList<MediaItem>> &items) -> QCoro::Task<> {
        items = co_await catalogue.search(QStringLiteral("x"), std::nullopt, QStringLiteral("downloads desc"), 30, 1);
    }(catalogue, items);
    // First the request must reach the server, so that the answer, not the request, is what is
    // held up.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/advancedsearch.php")) == 1; }));
    // A 10 ms timer must fire at least 20 times, showing that the GUI thread's events keep running
    // while the fetched answer waits.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    EXPECT_TRUE(waitUntil([&] { return ticks >= 20; }));
    EXPECT_FALSE(items); // the answer is in, but its reader waits for the pool

    // Freeing the pool's thread lets the queued parse run, after which the search completes with
    // all 400 documents.
    poolFree.release();
    ASSERT_TRUE(waitUntil([&] { return items.has_value(); }));
    EXPECT_EQ(items->size(), 400);
}

// --- the whole request's deadline and the caller's cancellation ---------------

namespace {

enum class CatalogueCall { search, details };

// Starts either catalogue call with the same fixed arguments and an optional cancel token. The
// result is discarded, since only how the call fails matters to these tests.
QCoro::Task<> call(const ArchiveOrgProvider &catalogue, CatalogueCall which, CancelToken cancel = {})
{
    if (which == CatalogueCall::search)
        co_await catalogue.search(QStringLiteral("x"), std::nullopt, QStringLiteral("downloads desc"), 30, 1,
                                  std::move(cancel));
    else
        co_await catalogue.details(QStringLiteral("film"), std::move(cancel));
}

// Awaits the task and returns its UrlError code. Any other exception, or a success, records a
// gtest failure and returns Code::other, so the caller's comparison fails as well.
UrlError::Code failureCode(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const UrlError &e) {
        return e.code();
    } catch (...) {
        ADD_FAILURE() << "not a transport failure";
    }
    ADD_FAILURE() << "the request succeeded";
    return UrlError::Code::other;
}

// Both calls, so each deadline and cancellation test below covers search and details alike.
const CatalogueCall kCalls[] = {CatalogueCall::search, CatalogueCall::details};

} // namespace

// A catalogue that trickles a byte now and then never trips the limit
// without progress; the request still ends, as timed out, at its deadline.
TEST(ArchiveOrgProviderTest, TricklingCatalogueTimesOutAtItsDeadline)
{
    TestHttpServer server;
    // 4096 blanks sent a byte at a time, 50 ms apart, would take over three minutes. That is far
    // beyond the 400 ms passed as the constructor's fourth argument, while the search and details
    // timeouts keep their defaults.
    TestHttpServer::Reply trickle = TestHttpServer::bytesReply(QByteArray(4096, ' '), "application/json");
    trickle.trickleMs = 50;
    server.setRoute(QStringLiteral("/advancedsearch.php"), trickle);
    server.setRoute(QStringLiteral("/metadata/film"), trickle);
    const ArchiveOrgProvider catalogue(server.baseUrl().toString(QUrl::StripTrailingSlash),
                                       ArchiveOrgProvider::kSearchTimeout, ArchiveOrgProvider::kDetailsTimeout,
                                       std::chrono::milliseconds(400));
    for (const CatalogueCall which : kCalls) {
        SCOPED_TRACE(static_cast<int>(which));
        EXPECT_EQ(failureCode(call(catalogue, which)), UrlError::Code::timedOut);
    }
    // Each route was hit once, so the timeout at the deadline was not followed by a second
    // request.
    EXPECT_EQ(server.requestCount(QStringLiteral("/advancedsearch.php")), 1);
    EXPECT_EQ(server.requestCount(QStringLiteral("/metadata/film")), 1);
}

// The caller's cancellation ends a request the server never answers, and a
// request cancelled before it starts is never sent.
TEST(ArchiveOrgProviderTest, CancellationEndsTheRequestAtOnce)
{
    TestHttpServer server;
    TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/advancedsearch.php"), silent);
    server.setRoute(QStringLiteral("/metadata/film"), silent);
    const ArchiveOrgProvider catalogue(server.baseUrl().toString(QUrl::StripTrailingSlash));
    // Counts the requests on both routes, so each iteration can compare against the total from
    // before it.
    const auto sent = [&] {
        return server.requestCount(QStringLiteral("/advancedsearch.php"))
            + server.requestCount(QStringLiteral("/metadata/film"));
    };
    for (const CatalogueCall which : kCalls) {
        SCOPED_TRACE(static_cast<int>(which));
        const int before = sent();
        const CancelToken cancel = makeCancelToken();
        // Cancelled once the server holds the request.
        QTimer poll;
        // The poll cancels as soon as the server has counted the request, so the cancellation
        // meets a request already in flight.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sent() > before)
                cancel->cancel();
        });
        poll.start(10);
        EXPECT_EQ(failureCode(call(catalogue, which, cancel)), UrlError::Code::cancelled);
        // Exactly one request reached the server for the cancelled call.
        EXPECT_EQ(sent(), before + 1);

        // A token cancelled before the call must still fail it with cancelled, while the count
        // staying at before + 1 shows that nothing was sent.
        const CancelToken already = makeCancelToken();
        already->cancel();
        EXPECT_EQ(failureCode(call(catalogue, which, already)), UrlError::Code::cancelled);
        EXPECT_EQ(sent(), before + 1);
    }
    // Closes the connections the silent routes are still holding before the server goes out of
    // scope.
    server.dropHeldConnections();
}
