/*
 * Turns the answers of three kinds of torrent index into TorrentResult lists: an ApiBay JSON array
 * of rows, a YTS JSON object of films with torrent variants, and Torznab XML. The JSON readers
 * share helpers that accept only the expected JSON type and map numbers to 64-bit integers with
 * explicit range rules, while texts go through integerReading. For Torznab, TorznabProvider::parse
 * streams XML events into a TorznabParser, which gathers each item's fields into a map and builds
 * one result when the item closes. An indexer <error> element or broken XML throws only after the
 * whole answer has been read.
 */
#include "providers/index_parsers.h"

#include "engine/magnet.h"
#include "providers/torrent_providers.h"
#include "storage/net.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextBoundaryFinder>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace varmel {

namespace {

// An info hash shorter than this (in user-perceived characters) is not one.
constexpr int kMinInfoHashLength = 32;
constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

// True for the empty text as well; the caller checks the length first.
bool isAllZeroDigits(const QString &text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char('0'))
            return false;
    }
    return true;
}

// Syntax errors and a null document both throw JsonSyntaxError, so callers see only an array or an
// object.
QJsonDocument readJson(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        throw JsonSyntaxError{QStringLiteral("The data couldn't be read because it isn't in the correct format.")};
    return document;
}

// A JSON number holding a whole number that fits 64 bits.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // toInteger() returns its default for a fraction or a value outside qint64, so 3.0 gives 3,
    // while 3.5 and 1e19 give nothing.
    if (!value.isDouble())
        return std::nullopt;
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(kNotWhole);
    if (whole == kNotWhole) {
        // toInteger() cannot tell the minimum from its default; settle it by the double.
        const double d = value.toDouble();
        // Exactly -2^63 is a real value equal to the default; only then does the double confirm
        // it.
        if (d != static_cast<double>(kNotWhole))
            return std::nullopt;
    }
    return whole;
}

// A JSON number as a 64-bit integer with any fraction dropped; absent out of range.
std::optional<qint64> truncatedNumber(const QJsonValue &value)
{
    // Whole values take wholeNumber first; others are truncated towards zero: 2.9 gives 2, -2.9
    // gives -2.
    if (!value.isDouble())
        return std::nullopt;
    if (const std::optional<qint64> whole = wholeNumber(value))
        return whole;
    const double d = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Written as a negated range test so NaN, which fails both comparisons, gives nothing, as do
    // ±2^63 and beyond.
    if (!(d > -kLimit && d < kLimit))
        return std::nullopt;
    return static_cast<qint64>(d);
}

// The platform's text form of a value, then the integer reading ("num").
std::optional<qint64> numberReading(const QJsonValue &value)
{
    // "42" gives 42, "4.2" nothing, true 1, 7.0 gives 7, 7.5 nothing; null, an array or an object
    // give nothing.
    if (value.isString())
        return integerReading(value.toString());
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return wholeNumber(value);
}

std::optional<QString> jsonText(const QJsonValue &value)
{
    // Only a JSON string; a number is not turned into text.
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

} // namespace

bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    // An empty array counts as an array of objects, since all_of holds for no elements.
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isObject(); });
}

// Counts the boundaries after the start, which is one per cluster; the empty text gives 0.
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Only blanks and tabs are removed, unlike QString::trimmed, which also removes line breaks: "  a
// b\t" gives "a b".
QString trimBlanksAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<qint64> integerReading(QStringView text)
{
    QStringView digits = text;
    // One optional sign, then only ASCII digits: "+12" gives 12 and "-0" gives 0, while "", "+", "
    // 12" and "1e3" give nothing before any conversion.
    if (!digits.isEmpty() && (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // toLongLong fails on overflow, so "9223372036854775808" gives nothing.
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QUrl> webAddress(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

std::optional<QUrl> magnetAddress(const QString &text)
{
    // Only the prefix is checked, case-insensitively; the rest needs only to parse tolerantly.
    if (!text.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Peers minus seeders, never below 0, with absent seeders as 0: 10 and 4 give 6, 3 and 5 give 0;
// without peers there is no count.
std::optional<qint64> leechersFrom(std::optional<qint64> peers, std::optional<qint64> seeders)
{
    if (!peers)
        return std::nullopt;
    qint64 difference = 0;
    if (__builtin_sub_overflow(*peers, seeders.value_or(0), &difference))
        return *peers >= 0 ? kInt64Max : 0; // only possible with negative counts
    return difference < 0 ? 0 : difference;
}

QList<TorrentResult> ApiBayProvider::parse(const QByteArray &body, const QString &source)
{
    // A non-array or any non-object element throws NetError::empty; a well-formed empty array
    // gives no results.
    const QJsonDocument document = readJson(body);
    if (!document.isArray() || !isArrayOfObjects(document.array()))
        throw NetError::empty();

    QList<TorrentResult> results;
    const QJsonArray rows = document.array();
    for (const QJsonValue &rowValue : rows) {
        const QJsonObject row = rowValue.toObject();
        const std::optional<QString> name = jsonText(row.value(QLatin1String("name")));
        const std::optional<QString> hash = jsonText(row.value(QLatin1String("info_hash")));
        // A row needs its name and hash as JSON strings and a hash of at least 32 characters;
        // other rows are skipped.
        if (!name || !hash || graphemeCount(*hash) < kMinInfoHashLength)
            continue;
        // The index answers an empty search with one all-zero "No results returned" row.
        if (isAllZeroDigits(*hash))
            continue;

        TorrentResult result;
        // id and infoHash are the lowercased hash, while the magnet is made from the hash as
        // given.
        result.id = hash->toLower();
        result.title = *name;
        // These fields accept text or numbers through numberReading, so "1024" and 1024 both give
        // 1024.
        result.size = numberReading(row.value(QLatin1String("size")));
        result.seeders = numberReading(row.value(QLatin1String("seeders")));
        result.leechers = numberReading(row.value(QLatin1String("leechers")));
        result.sources = {source};
        result.infoHash = hash->toLower();
        result.magnet = makeMagnet(*hash, *name);
        results.append(result);
    }
    return results;
}

QList<TorrentResult> YTSProvider::parse(const QByteArray &body, const QString &source)
{
    // An answer without a "data" object throws NetError::empty, but one whose "data" lacks an
    // array of film objects means no results.
    const QJsonDocument document = readJson(body);
    if (!document.isObject())
        throw NetError::empty();
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isObject())
        throw NetError::empty();
    const QJsonValue movies = data.toObject().value(QLatin1String("movies"));
    if (!isArrayOfObjects(movies))
        return {};

    QList<TorrentResult> results;
    const QJsonArray films = movies.toArray();
    for (const QJsonValue &filmValue : films) {
        const QJsonObject film = filmValue.toObject();
        // Missing title and year become "Untitled" and "?": {"title":"Dune","year":2021} gives
        // "Dune (2021)", without a year "Dune (?)".
        const QString title = jsonText(film.value(QLatin1String("title"))).value_or(QStringLiteral("Untitled"));
        std::optional<QString> year;
        if (const std::optional<qint64> number = wholeNumber(film.value(QLatin1String("year"))))
            year = QString::number(*number);
        const QString yearText = year.value_or(QStringLiteral("?"));
        const QString baseTitle = title + QStringLiteral(" (") + yearText + QLatin1Char(')');
        const QJsonValue torrents = film.value(QLatin1String("torrents"));
        // A film without a torrents array of objects yields nothing.
        if (!isArrayOfObjects(torrents))
            continue;
        std::optional<QUrl> pageURL;
        // One page address, when it is http or https, is shared by all variants of the film.
        if (const std::optional<QString> page = jsonText(film.value(QLatin1String("url"))))
            pageURL = webAddress(*page);

        const QJsonArray variants = torrents.toArray();
        for (const QJsonValue &torrentValue : variants) {
            const QJsonObject torrent = torrentValue.toObject();
            const std::optional<QString> hash = jsonText(torrent.value(QLatin1String("hash")));
            if (!hash)
                continue;
            const QString quality = jsonText(torrent.value(QLatin1String("quality"))).value_or(QString());
            const QString type = jsonText(torrent.value(QLatin1String("type"))).value_or(QString());
            // Only the ends are trimmed, so a missing quality leaves a double blank: "Dune (2021)"
            // with type "web" gives "Dune (2021)  web".
            const QString fullTitle = trimBlanksAndTabs(baseTitle + QLatin1Char(' ') + quality + QLatin1Char(' ') + type);

            TorrentResult result;
            result.id = hash->toLower();
            result.title = fullTitle;
            // The size is truncated to an integer, but seeds and peers count only as whole
            // numbers.
            result.size = truncatedNumber(torrent.value(QLatin1String("size_bytes")));
            result.seeders = wholeNumber(torrent.value(QLatin1String("seeds")));
            result.leechers = wholeNumber(torrent.value(QLatin1String("peers")));
            result.sources = {source};
            result.infoHash = hash->toLower();
            result.magnet = makeMagnet(*hash, fullTitle);
            if (const std::optional<QString> url = jsonText(torrent.value(QLatin1String("url"))))
                result.torrentURL = webAddress(*url);
            result.pageURL = pageURL;
            result.year = year;
            result.baseTitle = baseTitle;
            results.append(result);
        }
    }
    return results;
}

void TorznabParser::startElement(const QString &name, const QHash<QString, QString> &attributes)
{
    // The text buffer restarts at every start tag, so a text field keeps only the characters after
    // the last start tag inside it.
    m_text.clear();
    // A new <item> replaces any item still open.
    if (name == QLatin1String("item"))
        m_cur.emplace();
    // An <error> is recorded anywhere, in or out of an item, and a later one replaces an earlier
    // one; a code that is unreadable or outside int stays 0.
    if (name == QLatin1String("error")) {
        TorznabError error;
        error.code = 0;
        if (const auto code = attributes.constFind(QStringLiteral("code")); code != attributes.cend()) {
            const std::optional<qint64> number = integerReading(*code);
            if (number && *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max())
                error.code = static_cast<int>(*number);
        }
        error.description = attributes.value(QStringLiteral("description"), QStringLiteral("Indexer error"));
        m_apiError = error;
    }
    // Attributes and enclosures outside an item are ignored.
    if (!m_cur)
        return;
    // Any element name ending in "attr" matches, whatever its prefix ("torznab:attr",
    // "newznab:attr"); a later attribute of the same name overwrites the earlier one.
    if (name.endsWith(QLatin1String("attr")) && attributes.contains(QStringLiteral("name"))
        && attributes.contains(QStringLiteral("value"))) {
        m_cur->insert(attributes.value(QStringLiteral("name")), attributes.value(QStringLiteral("value")));
    }
    if (name == QLatin1String("enclosure") && attributes.contains(QStringLiteral("url"))) {
        m_cur->insert(QStringLiteral("enclosure"), attributes.value(QStringLiteral("url")));
        if (attributes.contains(QStringLiteral("length")))
            m_cur->insert(QStringLiteral("length"), attributes.value(QStringLiteral("length")));
    }
}

void TorznabParser::characters(QStringView data)
{
    // Appended, since one element's text may arrive in several pieces.
    m_text.append(data);
}

void TorznabParser::endElement(const QString &name)
{
    // Text fields outside an item, such as the channel's title, are ignored.
    if (!m_cur)
        return;
    static const QStringList kTextFields = {QStringLiteral("title"), QStringLiteral("link"), QStringLiteral("guid"),
                                            QStringLiteral("size"), QStringLiteral("comments")};
    if (kTextFields.contains(name)) {
        // Stored trimmed under the element's own name; a repeated element overwrites the earlier
        // text.
        m_cur->insert(name, m_text.trimmed());
        return;
    }
    if (name == QLatin1String("item")) {
        // The map is moved out and the item closed before finishItem, so a new item may start
        // cleanly.
        const QHash<QString, QString> fields = std::move(*m_cur);
        m_cur.reset();
        finishItem(fields);
    }
}

void TorznabParser::finishItem(const QHash<QString, QString> &fields)
{
    // An item without a title is dropped.
    if (fields.isEmpty() || !fields.contains(QStringLiteral("title")))
        return;
    const auto entry = [&fields](const char *key) -> std::optional<QString> {
        const auto it = fields.constFind(QLatin1String(key));
        if (it == fields.cend())
            return std::nullopt;
        return *it;
    };

    TorrentResult result;
    result.title = *entry("title");
    if (const std::optional<QString> hash = entry("infohash"))
        result.infoHash = hash->toLower();

    // "magneturl" wins over "link", and a link counts only when it starts with "magnet:" in lower
    // case; an address that does not parse leaves no magnet.
    if (const std::optional<QString> magnet = entry("magneturl")) {
        result.magnet = magnetAddress(*magnet);
    } else if (const std::optional<QString> link = entry("link"); link && link->startsWith(QLatin1String("magnet:"))) {
        result.magnet = magnetAddress(*link);
    }

    // The enclosure wins over the link; a magnet link fails webAddress for its scheme and gives no
    // torrent address.
    std::optional<QString> enclosure = entry("enclosure");
    if (!enclosure)
        enclosure = entry("link");
    if (enclosure)
        result.torrentURL = webAddress(*enclosure);
    // Prowlarr puts its own download address, which redirects to the magnet
    // link, in "magneturl"; it is the only way to play an item without one.
    if (!result.torrentURL && !result.magnet) {
        if (const std::optional<QString> magnet = entry("magneturl"))
            result.torrentURL = webAddress(*magnet);
    }

    if (const std::optional<QString> seeders = entry("seeders"))
        result.seeders = integerReading(*seeders);
    std::optional<qint64> peers;
    if (const std::optional<QString> text = entry("peers"))
        peers = integerReading(*text);
    result.leechers = leechersFrom(peers, result.seeders);

    // The id is the lowercased info hash, else the guid, else the title.
    if (result.infoHash)
        result.id = *result.infoHash;
    else if (const std::optional<QString> guid = entry("guid"))
        result.id = *guid;
    else
        result.id = result.title;

    // Presence decides: an unreadable "size" is not replaced by "length".
    if (const std::optional<QString> size = entry("size"))
        result.size = integerReading(*size);
    else if (const std::optional<QString> length = entry("length"))
        result.size = integerReading(*length);

    // Only an http or https comments address becomes the page address.
    if (const std::optional<QString> comments = entry("comments"))
        result.pageURL = webAddress(*comments);
    result.sources = {m_source};
    m_results.append(result);
}

QList<TorrentResult> TorznabProvider::parse(const QByteArray &body, const QString &source)
{
    TorznabParser parser(source);
    QXmlStreamReader reader(body);
    // Without namespace processing, prefixed names such as "torznab:attr" reach the parser as
    // written, and attributes are keyed by their qualified names.
    reader.setNamespaceProcessing(false);
    // Reading stops at the end or at the first XML error; results gathered up to then are not
    // returned if an error follows.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            QHash<QString, QString> attributes;
            const QXmlStreamAttributes xmlAttributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : xmlAttributes)
                attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
            parser.startElement(reader.qualifiedName().toString(), attributes);
            break;
        }
        case QXmlStreamReader::Characters:
            // CDATA blocks are not collected.
            if (!reader.isCDATA())
                parser.characters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            parser.endElement(reader.qualifiedName().toString());
            break;
        default:
            break;
        }
    }
    // An indexer error is thrown before a syntax error, so the indexer's own message wins even if
    // the XML breaks later.
    if (parser.apiError())
        throw *parser.apiError();
    if (reader.hasError()) {
        throw XmlSyntaxError{QStringLiteral("The indexer's answer is not valid XML (line %1, column %2)")
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber())};
    }
    return parser.results();
}

} // namespace varmel
