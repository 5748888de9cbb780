// The provider readers on large, realistic replies: a Jackett-style Torznab
// answer of 2,000 items (about 5 MB), an ApiBay-style list and a YTS-style
// answer of 2,000 films, a catalogue search page of 100 films and a
// catalogue item of 2,000 files. A reader that takes longer than a frame
// (16 ms) must not run on the GUI thread. Also the API key's masking of error
// texts of 1 and 4 MiB, against one pass over the same text.

#include "providers/api_key_text.h"
#include "providers/archive_org_provider.h"
#include "providers/response_classifier.h"
#include "providers/torrent_providers.h"

#include <benchmark/benchmark.h>

using namespace varmel;

namespace {

// Each of the Torznab, ApiBay and YTS replies holds this many items, so the "results" counter
// below can be checked against 2000 to see how many the reader kept.
constexpr int kItems = 2000;

// Forty upper-case hex digits, distinct for each `i`: the step 7919 keeps values apart, and even
// the largest index used (5999 in the YTS reply) adds far too little to wrap the 64-bit base. For
// `i` = 0 the base alone gives 16 digits, padded with 24 leading zeros.
QByteArray hashOf(int i)
{
    return QByteArray::number(0xABCDEF0123456789ULL + quint64(i) * 7919, 16).rightJustified(40, '0').toUpper();
}

// What Jackett sends for one item: long titles and descriptions, a dozen
// torznab attributes, entities in the links.
QByteArray torznabReply()
{
    // The channel header is written once. Every item then repeats the same long texts, so the body
    // grows linearly with kItems.
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom" xmlns:torznab="http://torznab.com/schemas/2015/feed">
  <channel>
    <atom:link href="http://127.0.0.1:9117/" rel="self" type="application/rss+xml" />
    <title>AggregateSearch</title>
    <description>This feed includes all configured trackers</description>
    <link>http://127.0.0.1/</link>
    <language>en-US</language>
    <category>search</category>
)";
    for (int i = 0; i < kItems; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray hash = hashOf(i);
        // The escaped ampersand in the title makes the reader decode entities in text as well as
        // in links.
        xml += "    <item>\n      <title>Night of the Living Dead 1968 Remastered Criterion Collection 1080p BluRay x264 "
               "DTS-HD MA 5.1 &amp; Extras Part "
            + n + "</title>\n";
        xml += "      <guid>http://127.0.0.1:9117/details/" + n + "?jackett_apikey=abcdef0123456789</guid>\n";
        xml += "      <jackettindexer id=\"indexer" + QByteArray::number(i % 7) + "\">Indexer "
            + QByteArray::number(i % 7) + "</jackettindexer>\n      <type>public</type>\n";
        xml += "      <comments>http://127.0.0.1:9117/details/" + n + "</comments>\n";
        xml += "      <pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate>\n";
        xml += "      <size>" + QByteArray::number(1500000000LL + i) + "</size>\n";
        xml += "      <files>3</files>\n      <grabs>" + QByteArray::number(i * 3) + "</grabs>\n";
        xml += "      <description>A restored print of the classic, with commentary tracks, a documentary, "
               "trailers and a booklet scanned at high resolution. Encoded from the remux with care; "
               "subtitles in English, French, German, Spanish and Italian included. Restored from the original "
               "camera negative, scanned in 4K and graded by hand; the mono track was cleaned of hiss and crackle "
               "without touching the dialogue, and the extras include the original theatrical trailer, radio "
               "spots and a gallery of lobby cards and posters from the first release. Item "
            + n + ".</description>\n";
        xml += "      <link>http://127.0.0.1:9117/dl/indexer/?jackett_apikey=abcdef0123456789&amp;path=Q2ZESjhG" + n
            + "&amp;file=Night+of+the+Living+Dead</link>\n";
        xml += "      <category>2000</category>\n      <category>2040</category>\n      <category>100042</category>\n";
        xml += "      <enclosure url=\"http://127.0.0.1:9117/dl/indexer/?jackett_apikey=abcdef0123456789&amp;path=Q2ZESjhG"
            + n + "&amp;file=Night+of+the+Living+Dead\" length=\"" + QByteArray::number(1500000000LL + i)
            + "\" type=\"application/x-bittorrent\" />\n";
        // Ten fixed attributes per item. Each string closes the name's quote and opens the value,
        // so the result reads name="x" value="y".
        for (const char *attr : {"category\" value=\"2000", "category\" value=\"100042", "genre\" value=\"Horror",
                                 "imdb\" value=\"0063350", "imdbid\" value=\"tt0063350", "tmdbid\" value=\"10331",
                                 "downloadvolumefactor\" value=\"0", "uploadvolumefactor\" value=\"1",
                                 "minimumratio\" value=\"1", "minimumseedtime\" value=\"172800"})
            xml += "      <torznab:attr name=\"" + QByteArray(attr) + "\" />\n";
        // Seeders and peers vary with the item number (0–299 and 40–339), so the figures differ
        // across results.
        xml += "      <torznab:attr name=\"seeders\" value=\"" + QByteArray::number(i % 300) + "\" />\n";
        xml += "      <torznab:attr name=\"peers\" value=\"" + QByteArray::number(i % 300 + 40) + "\" />\n";
        xml += "      <torznab:attr name=\"infohash\" value=\"" + hash + "\" />\n";
        // The magnet link carries the item's hash, and its separators are written as &amp;
        // entities.
        xml += "      <torznab:attr name=\"magneturl\" value=\"magnet:?xt=urn:btih:" + hash
            + "&amp;dn=Night+of+the+Living+Dead&amp;tr=udp%3A%2F%2Ftracker.example%3A1337%2Fannounce\" />\n";
        xml += "    </item>\n";
    }
    xml += "  </channel>\n</rss>\n";
    return xml;
}

QByteArray apiBayReply()
{
    // A bare JSON array: a comma goes before every object except the first.
    QByteArray json = "[";
    for (int i = 0; i < kItems; ++i) {
        if (i)
            json += ',';
        // Every number is sent as a quoted string, so the reader has to convert text to numbers
        // for each field.
        json += R"({"id":")" + QByteArray::number(100000 + i) + R"(","name":"Night of the Living Dead 1968 1080p BluRay x264 )"
            + QByteArray::number(i) + R"(","info_hash":")" + hashOf(i) + R"(","leechers":")" + QByteArray::number(i % 50)
            + R"(","seeders":")" + QByteArray::number(i % 300) + R"(","num_files":"3","size":")"
            + QByteArray::number(1500000000LL + i)
            + R"(","username":"uploader","added":"1700000000","status":"vip","category":"207","imdb":"tt0063350"})";
    }
    return json + "]";
}

QByteArray ytsReply()
{
    // The films sit inside the data.movies array of an envelope. The envelope's counts are fixed
    // text and are not tied to kItems.
    QByteArray json = R"({"status":"ok","status_message":"Query was successful","data":{"movie_count":2000,"limit":50,"page_number":1,"movies":[)";
    for (int i = 0; i < kItems; ++i) {
        if (i)
            json += ',';
        // The second literal uses the delimiter j( ... )j because its text contains
        // `(1968)","slug`, whose `)"` would end a plain raw string early.
        json += R"({"id":)" + QByteArray::number(i) + R"(,"url":"https://127.0.0.1/movies/night-)" + QByteArray::number(i)
            + R"j(","imdb_code":"tt0063350","title":"Night of the Living Dead","title_english":"Night of the Living Dead","title_long":"Night of the Living Dead (1968)","slug":"night","year":1968,"rating":7.8,"runtime":96,"genres":["Horror"],"summary":"A ragtag group barricades themselves in an old farmhouse.","language":"en","torrents":[)j";
        // Three torrents per film (720p, 1080p, 2160p). hashOf(i * 3 + q) gives all 6,000 torrents
        // distinct hashes.
        for (int q = 0; q < 3; ++q) {
            if (q)
                json += ',';
            json += R"({"url":"https://127.0.0.1/torrent/download/)" + hashOf(i * 3 + q) + R"(","hash":")" + hashOf(i * 3 + q)
                + R"(","quality":")" + (q == 0 ? "720p" : q == 1 ? "1080p" : "2160p")
                + R"(","type":"bluray","seeds":)" + QByteArray::number(i % 100) + R"(,"peers":)" + QByteArray::number(i % 20)
                + R"(,"size":"1.5 GB","size_bytes":)" + QByteArray::number(1500000000LL + i) + "}";
        }
        // Closes the film's torrents array and the film object.
        json += "]}";
    }
    // Closes the movies array, the data object and the outer object.
    return json + "]}}";
}

// A catalogue search page as the advanced search sends it: HTML in the
// descriptions, subjects as lists or texts.
QByteArray catalogueSearchReply(int rows)
{
    // numFound is fixed text, much larger than `rows`, as a search page reports the full hit count
    // rather than the page's size.
    QByteArray json = R"({"responseHeader":{"status":0,"QTime":12},"response":{"numFound":90000,"start":0,"docs":[)";
    for (int i = 0; i < rows; ++i) {
        if (i)
            json += ',';
        json += R"({"identifier":"night_of_the_living_dead_)" + QByteArray::number(i)
            + R"(","title":"Night of the Living Dead","year":"1968","creator":["George A. Romero"],"downloads":)"
            + QByteArray::number(100000 + i) + R"(,"licenseurl":"http://creativecommons.org/publicdomain/mark/1.0/",)"
            + R"("subject":["horror","zombies","public domain","feature film"],"description":")";
        // Eight HTML paragraphs per description. The link uses single quotes, so nothing has to be
        // escaped inside the JSON string.
        for (int p = 0; p < 8; ++p)
            json += R"(<p>A ragtag group of <b>strangers</b> barricade themselves in a farmhouse &amp; fight off the dead. <a href='https://127.0.0.1/x'>More</a></p>)";
        // Closes the description string and the document object.
        json += "\"}";
    }
    return json + "]}}";
}

// A catalogue item of many files (a series, a collection of reels).
QByteArray catalogueDetailsReply(int files)
{
    // The metadata gives subject as one semicolon-separated text, not a list, unlike the search
    // reply.
    QByteArray json = R"({"created":1700000000,"d1":"ia800000.us.archive.org","dir":"/0/items/x","metadata":{"identifier":"x","title":"Serial","mediatype":"movies","subject":"serial; adventure; public domain","year":"1936","description":"<p>Chapters</p>","licenseurl":"http://creativecommons.org/publicdomain/mark/1.0/"},"files":[)";
    for (int i = 0; i < files; ++i) {
        if (i)
            json += ',';
        // The format cycles with i % 3 through h.264, Ogg Video and Thumbnail, so a third of the
        // files are thumbnails. Sizes are quoted strings.
        json += R"({"name":"Chapter )" + QByteArray::number(i) + R"( - The Lost City/part )" + QByteArray::number(i)
            + R"(.mp4","source":"derivative","format":")" + (i % 3 == 0 ? "h.264" : i % 3 == 1 ? "Ogg Video" : "Thumbnail")
            + R"(","original":"chapter.mpeg","mtime":"1700000000","size":")" + QByteArray::number(300000000LL + i)
            + R"(","md5":"0123456789abcdef0123456789abcdef","crc32":"01234567","sha1":"0123456789abcdef0123456789abcdef01234567","length":"1200.5","height":"480","width":"640"})";
    }
    return json + "]}";
}

// Shared by every reader that returns QList<TorrentResult>. The body is built by the caller before
// timing starts, so only parsing is measured.
template <typename Parse>
void runReader(benchmark::State &state, const QByteArray &body, Parse parse)
{
    // Holds the count from the last iteration. Every iteration parses the same body, so all counts
    // match.
    qsizetype results = 0;
    for (auto _ : state) {
        const QList<TorrentResult> parsed = parse(body);
        results = parsed.size();
        // Passing the data pointer keeps the compiler from discarding the parsed list and, with
        // it, the parse.
        benchmark::DoNotOptimize(parsed.constData());
    }
    state.counters["results"] = double(results);
    state.counters["MB"] = double(body.size()) / 1e6;
    // Lets the library report throughput in bytes per second alongside the time.
    state.SetBytesProcessed(state.iterations() * body.size());
}

// torznabReply() runs once, outside the timed loop.
void BM_Torznab2000Items(benchmark::State &state)
{
    const QByteArray body = torznabReply();
    runReader(state, body, [](const QByteArray &b) { return TorznabProvider::parse(b, QStringLiteral("Jackett")); });
}
BENCHMARK(BM_Torznab2000Items)->Unit(benchmark::kMillisecond);

void BM_ApiBay2000Rows(benchmark::State &state)
{
    const QByteArray body = apiBayReply();
    runReader(state, body, [](const QByteArray &b) { return ApiBayProvider::parse(b, QStringLiteral("ApiBay")); });
}
BENCHMARK(BM_ApiBay2000Rows)->Unit(benchmark::kMillisecond);

void BM_YTS2000Films(benchmark::State &state)
{
    const QByteArray body = ytsReply();
    runReader(state, body, [](const QByteArray &b) { return YTSProvider::parse(b, QStringLiteral("YTS")); });
}
BENCHMARK(BM_YTS2000Films)->Unit(benchmark::kMillisecond);

// parseSearch returns MediaItem rather than TorrentResult, so runReader cannot be used here, and
// no throughput is set.
void BM_CatalogueSearch100(benchmark::State &state)
{
    const QByteArray body = catalogueSearchReply(100);
    qsizetype items = 0;
    for (auto _ : state) {
        const QList<MediaItem> parsed = ArchiveOrgProvider::parseSearch(body);
        items = parsed.size();
        benchmark::DoNotOptimize(parsed.constData());
    }
    state.counters["results"] = double(items);
    state.counters["MB"] = double(body.size()) / 1e6;
}
BENCHMARK(BM_CatalogueSearch100)->Unit(benchmark::kMillisecond);

void BM_CatalogueDetails2000Files(benchmark::State &state)
{
    const QByteArray body = catalogueDetailsReply(2000);
    // parseDetails is called on an instance, so a provider is built once with a local base URL.
    const ArchiveOrgProvider provider(QStringLiteral("https://127.0.0.1"));
    qsizetype files = 0;
    for (auto _ : state) {
        const std::optional<ArchiveDetails> parsed = provider.parseDetails(body, QStringLiteral("x"));
        // A reply that fails to parse counts as zero files.
        files = parsed ? parsed->files.size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["results"] = double(files);
    state.counters["MB"] = double(body.size()) / 1e6;
}
BENCHMARK(BM_CatalogueDetails2000Files)->Unit(benchmark::kMillisecond);

void BM_ClassifyLargeReply(benchmark::State &state)
{
    // The classifier gets the same Torznab body, and its time is shown in microseconds.
    const QByteArray body = torznabReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(ResponseClassifier::classify(body, QStringLiteral("application/rss+xml")));
}
BENCHMARK(BM_ClassifyLargeReply)->Unit(benchmark::kMicrosecond);

} // namespace

// Error texts an index may send, without blanks, of `bytes` characters:
// 0 a page of letters and digits, 1 escapes and encodings all through, 2 the
// key's first 31 characters over and over (every place nearly matches).
const QString kMaskedKey = QStringLiteral("0123456789abcdef0123456789abcdef");
// Appends whole units until the text reaches `bytes`, then truncates, so the length is exactly
// `bytes` UTF-16 characters. The reserve covers the last unit's overshoot. Example: a 31-character
// unit and 1 << 20 = 1,048,576 need 33,826 units (1,048,606 characters), which are cut by 30.
QString maskingText(int kind, qsizetype bytes)
{
    // Kind 2 repeats 31 of the key's 32 characters, so the full key never appears.
    const QString unit = kind == 0 ? QStringLiteral("<div>Error_403_Forbidden_for_this_indexer_request</div>")
        : kind == 1                ? QStringLiteral("%2525%2B\\u0026\\/&amp;+%3d%7E")
                                   : kMaskedKey.left(31);
    QString text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text += unit;
    text.truncate(bytes);
    return text;
}

void BM_MaskKey(benchmark::State &state)
{
    // range(0) picks the kind of text and range(1) its length. Both come from the ArgsProduct
    // registration.
    const QString text = maskingText(int(state.range(0)), state.range(1));
    // Only the masking call is timed; the text is built before the loop.
    for (auto _ : state)
        benchmark::DoNotOptimize(withoutApiKey(text, kMaskedKey));
}
// The reference: one pass over the same text.
void BM_CaseFoldReference(benchmark::State &state)
{
    const QString text = maskingText(int(state.range(0)), state.range(1));
    // Case folding visits each character once, which gives the single-pass baseline for the
    // masking time.
    for (auto _ : state)
        benchmark::DoNotOptimize(text.toCaseFolded());
}
// Three kinds times two lengths (1 MiB and 4 MiB) gives six cases, and the same six are used for
// the masking benchmark so the two can be compared.
BENCHMARK(BM_CaseFoldReference)->ArgsProduct({{0, 1, 2}, {1 << 20, 4 << 20}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskKey)->ArgsProduct({{0, 1, 2}, {1 << 20, 4 << 20}})->Unit(benchmark::kMillisecond);

// Supplies main(), which parses the library's command-line flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
