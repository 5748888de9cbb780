/*
 * Builds Internet Archive search and metadata requests from a root address, fetches them through
 * boundedGet with a byte cap, and turns the JSON answers into MediaItem lists or an
 * ArchiveDetails. search goes searchURL → buildQuery → fetchWithin, then parses the body in place
 * when small or on the thread pool when large. details fetches /metadata/<id>, always parses on
 * the thread pool through a copy of the provider, and sorts the files. Both parsers read loose
 * catalogue fields through first(), which flattens arrays, numbers and booleans to text, and pass
 * each item through cutTexts before it leaves.
 */
#include "providers/archive_org_provider.h"

#include "providers/bounded_get.h"
#include "providers/index_parsers.h"
#include "providers/provider_url.h"
#include "providers/shown_text.h"
#include "storage/detached_work.h"
#include "storage/fmt.h"
#include "storage/net.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QLocale>

#include <algorithm>

namespace varmel {

namespace {

// A list of texts only; anything else (a mixed list included) is no list.
std::optional<QStringList> textList(const QJsonValue &value)
{
    // No list for a non-array or at the first non-string element, so ["a", 3] gives none and
    // callers fall back to an empty list; an empty array gives an empty list.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

// Case-insensitive: "h.264" anywhere in the name counts ("H.264 IA"), but "mpeg4" only as the
// whole name, so "MPEG4 512Kb" is not preferred.
bool isPreferredFormat(const QString &format)
{
    const QString lower = format.toLower();
    return lower.contains(QLatin1String("h.264")) || lower == QLatin1String("mpeg4");
}

std::optional<QString> cutOptional(const std::optional<QString> &text, qsizetype limit)
{
    // Absence stays absence; only a present text is cut.
    if (!text)
        return std::nullopt;
    return ShownText::cut(*text, limit);
}

// At most kMaxSubjects, each cut.
QStringList cutSubjects(const QStringList &subjects)
{
    QStringList kept;
    // The smaller of the list size and kMaxSubjects: 70 subjects keep the first 50, in catalogue
    // order.
    const qsizetype count = std::min(subjects.size(), ArchiveOrgProvider::kMaxSubjects);
    kept.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        kept.append(ShownText::cut(subjects[i], ArchiveOrgProvider::kMaxSubjectChars));
    return kept;
}

// The shown texts of an item, each within its length.
void cutTexts(MediaItem &item)
{
    // The title is always present, so it is cut directly; the optional texts stay absent when
    // absent.
    item.title = ShownText::cut(item.title, ArchiveOrgProvider::kMaxTitleChars);
    item.year = cutOptional(item.year, ArchiveOrgProvider::kMaxYearChars);
    item.summary = cutOptional(item.summary, ArchiveOrgProvider::kMaxSummaryChars);
    item.creator = cutOptional(item.creator, ArchiveOrgProvider::kMaxCreatorChars);
    // A link cut short leads nowhere: one that long is dropped.
    if (item.licenseURL && item.licenseURL->size() > ArchiveOrgProvider::kMaxLicenseChars)
        item.licenseURL.reset();
    // Subjects are limited twice: in count, then each in length.
    item.subjects = cutSubjects(item.subjects);
}

// The body of a 2xx answer; any other status is NetError::http.
QCoro::Task<QByteArray> fetchWithin(QUrl url, std::chrono::milliseconds timeout, std::chrono::milliseconds deadline,
                                    qint64 maxBytes, CancelToken cancel)
{
    // The request is made into a named local before the wait, in the same way as boundedGet.
    QCoro::Task<HttpAnswer> request = boundedGet(std::move(url), timeout, deadline, maxBytes, std::move(cancel));
    HttpAnswer answer = co_await std::move(request);
    // Only a present status outside 2xx throws; an answer without a status hands its body on
    // unchecked.
    if (answer.status && !isHttpSuccess(*answer.status))
        throw NetError::http(*answer.status);
    co_return std::move(answer.body);
}

// Absent for a syntax error and for a top level that is an array or a scalar, so callers treat
// both alike as unreadable.
std::optional<QJsonObject> topObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// The catalogue root from catalogueRoot() with the default timeouts and deadline.
ArchiveOrgProvider::ArchiveOrgProvider() : ArchiveOrgProvider(catalogueRoot()) {}

ArchiveOrgProvider::ArchiveOrgProvider(QString root, std::chrono::milliseconds searchTimeout,
                                       std::chrono::milliseconds detailsTimeout, std::chrono::milliseconds deadline)
    : m_root(std::move(root)), m_searchTimeout(searchTimeout), m_detailsTimeout(detailsTimeout), m_deadline(deadline)
{
}

QStringList ArchiveOrgProvider::sanitize(const QString &text)
{
    // Decide per user-perceived character, so an accent written as a combining
    // mark stays with its letter.
    QString cleaned;
    cleaned.reserve(text.size());
    // Each cluster is judged by its first code point: letters (Letter_Uppercase through
    // Letter_Other) and numbers (Number_DecimalDigit through Number_Other) are kept whole,
    // anything else becomes one blank. This relies on those categories lying together in
    // QChar::Category. Quotes, colons and parentheses are punctuation and so never reach the
    // query.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        if (cluster.isEmpty())
            continue;
        const char32_t codePoint = cluster.toUcs4().value(0);
        const QChar::Category category = QChar::category(codePoint);
        const bool keep = (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other)
            || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other);
        if (keep)
            cleaned.append(cluster);
        else
            cleaned.append(QLatin1Char(' '));
    }
    // Empty parts are dropped, so "Night of the Living-Dead!" gives ["Night", "of", "the",
    // "Living", "Dead"], and a text of punctuation alone gives an empty list.
    return cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString ArchiveOrgProvider::buildQuery(const std::optional<QString> &text, const std::optional<QString> &extra)
{
    // Both filters are always present. With words "Living Dead" the query is "(title:(Living AND
    // Dead) OR description:(Living AND Dead) OR subject:(Living AND Dead)) AND mediatype:(movies)
    // AND -access-restricted-item:true".
    QStringList parts = {QStringLiteral("mediatype:(movies)"), QStringLiteral("-access-restricted-item:true")};
    if (text) {
        const QStringList words = sanitize(*text);
        // A text with no kept words adds no clause, so the search then matches every unrestricted
        // film.
        if (!words.isEmpty()) {
            const QString t = words.join(QStringLiteral(" AND "));
            parts.prepend(QStringLiteral("(title:(%1) OR description:(%1) OR subject:(%1))").arg(t));
        }
    }
    // `extra` is appended as given, without sanitize.
    if (extra && !extra->isEmpty())
        parts.append(*extra);
    return parts.join(QStringLiteral(" AND "));
}

std::optional<QString> ArchiveOrgProvider::first(const QJsonValue &value)
{
    // A string as is; an array by its first element, recursively, so [["a"]] gives "a"; an empty
    // array, an object or null gives nothing.
    if (value.isString())
        return value.toString();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty())
            return std::nullopt;
        return first(array.first());
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // toInteger(0) yields 0 for a fraction or an out-of-range value, so the comparison fails
    // there: 1999.0 gives "1999", 2.5 gives "2.5", 1e20 gives "1e+20".
    if (value.isDouble()) {
        const double d = value.toDouble();
        const qint64 whole = value.toInteger(0);
        if (static_cast<double>(whole) == d)
            return QString::number(whole);
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return std::nullopt;
}

std::optional<QUrl> ArchiveOrgProvider::searchURL(const std::optional<QString> &text,
                                                  const std::optional<QString> &extra, const QString &sort,
                                                  int rows, int page) const
{
    QueryItems items;
    // Items go in a fixed order: q, one fl[] per field of kSearchFields, sort, rows, page,
    // output=json.
    items.append({QStringLiteral("q"), buildQuery(text, extra)});
    for (const QString &field : kSearchFields)
        items.append({QStringLiteral("fl[]"), field});
    items.append({QStringLiteral("sort[]"), sort});
    items.append({QStringLiteral("rows"), QString::number(rows)});
    items.append({QStringLiteral("page"), QString::number(page)});
    items.append({QStringLiteral("output"), QStringLiteral("json")});

    // Strict parsing both of the root address and of the encoded query; a failure at either step
    // gives no address, which search turns into NetError::badURL.
    QUrl url(m_root + QStringLiteral("/advancedsearch.php"), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    url.setQuery(encodeQueryItems(items), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<QList<MediaItem>> ArchiveOrgProvider::search(std::optional<QString> text, std::optional<QString> extra,
                                                         QString sort, int rows, int page,
                                                         CancelToken cancel) const
{
    const std::optional<QUrl> url = searchURL(text, extra, sort, rows, page);
    if (!url)
        throw NetError::badURL();
    const std::chrono::milliseconds timeout = m_searchTimeout;
    QCoro::Task<QByteArray> fetching = fetchWithin(*url, timeout, m_deadline, kMaxSearchBytes, std::move(cancel));
    const QByteArray body = co_await std::move(fetching);
    // Up to kReadInPlaceBytes (64 KiB) is parsed on this thread.
    if (body.size() <= kReadInPlaceBytes)
        co_return parseSearch(body);
    // Reading a large page of documents takes longer than a frame. The job
    // is made before the wait, so nothing of it lives across it.
    QCoro::Task<QList<MediaItem>> reading = inThreadPool([body] { return parseSearch(body); });
    co_return co_await std::move(reading);
}

QList<MediaItem> ArchiveOrgProvider::parseSearch(const QByteArray &body)
{
    const std::optional<QJsonObject> top = topObject(body);
    if (!top)
        return {};
    const QJsonValue response = top->value(QLatin1String("response"));
    if (!response.isObject())
        return {};
    const QJsonValue docs = response.toObject().value(QLatin1String("docs"));
    if (!isArrayOfObjects(docs))
        return {};

    QList<MediaItem> items;
    const QJsonArray documents = docs.toArray();
    for (const QJsonValue &documentValue : documents) {
        // Only kept items count towards kMaxSearchRows; a document without an identifier is
        // skipped and does not count.
        if (items.size() >= kMaxSearchRows)
            break;
        const QJsonObject document = documentValue.toObject();
        const std::optional<QString> id = first(document.value(QLatin1String("identifier")));
        if (!id)
            continue;
        MediaItem item;
        item.id = *id;
        // A missing title falls back to the identifier, so every item has a title.
        item.title = first(document.value(QLatin1String("title"))).value_or(*id);
        item.year = first(document.value(QLatin1String("year")));
        item.summary = Fmt::stripHTML(first(document.value(QLatin1String("description"))));
        item.creator = first(document.value(QLatin1String("creator")));
        // Downloads are read as text through first(), so 1234 and "1234" both give 1234; an
        // unreadable value gives 0, while an absent one leaves the item's default.
        if (const std::optional<QString> downloads = first(document.value(QLatin1String("downloads"))))
            item.downloads = integerReading(*downloads).value_or(0);
        item.licenseURL = first(document.value(QLatin1String("licenseurl")));
        const QJsonValue subject = document.value(QLatin1String("subject"));
        if (subject.isString())
            item.subjects = {subject.toString()};
        else
            item.subjects = textList(subject).value_or(QStringList());
        cutTexts(item);
        items.append(item);
    }
    return items;
}

QCoro::Task<ArchiveDetails> ArchiveOrgProvider::details(QString id, CancelToken cancel) const
{
    // The id is percent-encoded as one path segment.
    const QUrl url(m_root + QStringLiteral("/metadata/") + percentEncodePath(id), QUrl::StrictMode);
    if (!url.isValid())
        throw NetError::badURL();
    const ArchiveOrgProvider self = *this; // the caller's value may be gone after the wait
    QCoro::Task<QByteArray> fetching =
        fetchWithin(url, m_detailsTimeout, m_deadline, kMaxFetchBodyBytes, std::move(cancel));
    const QByteArray body = co_await std::move(fetching);
    // An item of a few thousand files takes longer than a frame to read. The
    // job is made before the wait, so nothing of it lives across it.
    QCoro::Task<std::optional<ArchiveDetails>> reading =
        inThreadPool([self, body, id] { return self.parseDetails(body, id); });
    std::optional<ArchiveDetails> parsed = co_await std::move(reading);
    // An answer that is not a JSON object with a "metadata" object becomes NetError::empty.
    if (!parsed)
        throw NetError::empty();
    co_return *parsed;
}

std::optional<ArchiveDetails> ArchiveOrgProvider::parseDetails(const QByteArray &body, const QString &id) const
{
    const std::optional<QJsonObject> top = topObject(body);
    if (!top)
        return std::nullopt;
    const QJsonValue metadata = top->value(QLatin1String("metadata"));
    if (!metadata.isObject())
        return std::nullopt;
    const QJsonObject m = metadata.toObject();
    const QString encoded = percentEncodePath(id);

    MediaItem item;
    item.id = id;
    const QJsonValue subject = m.value(QLatin1String("subject"));
    // The metadata form keeps subjects in one text split at semicolons and trimmed of blanks and
    // tabs: "Horror; Zombies" gives ["Horror", "Zombies"].
    if (subject.isString()) {
        const QStringList pieces = subject.toString().split(QLatin1Char(';'));
        for (const QString &piece : pieces)
            item.subjects.append(trimBlanksAndTabs(piece));
    } else {
        item.subjects = textList(subject).value_or(QStringList());
    }
    item.title = first(m.value(QLatin1String("title"))).value_or(id);
    item.year = first(m.value(QLatin1String("year")));
    // Without a year, the first four characters of "date" stand in: "1968-10-01" gives "1968".
    if (!item.year) {
        if (const std::optional<QString> date = first(m.value(QLatin1String("date"))))
            item.year = date->left(4);
    }
    item.summary = Fmt::stripHTML(first(m.value(QLatin1String("description"))));
    item.creator = first(m.value(QLatin1String("creator")));
    item.licenseURL = first(m.value(QLatin1String("licenseurl")));
    item.downloads = 0;
    cutTexts(item);

    ArchiveDetails details;
    // Set only when the flag reads as the text "true".
    details.restricted = first(m.value(QLatin1String("access-restricted-item"))) == QStringLiteral("true");
    details.item = item;

    const QJsonValue files = top->value(QLatin1String("files"));
    // A "files" value that is not an array made only of objects gives an item with no files.
    if (isArrayOfObjects(files)) {
        const QJsonArray list = files.toArray();
        for (const QJsonValue &fileValue : list) {
            const QJsonObject object = fileValue.toObject();
            const std::optional<QString> name = first(object.value(QLatin1String("name")));
            // Over-long names are dropped, not cut, since the name becomes part of the address.
            if (!name || name->size() > kMaxFileNameChars)
                continue;
            // Splitting at "/" keeps slashes as separators while each piece goes through
            // percentEncodePath; empty pieces from "//" or a leading "/" disappear.
            QStringList pieces = name->split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (QString &piece : pieces)
                piece = percentEncodePath(piece);
            const QUrl url(m_root + QStringLiteral("/download/") + encoded + QLatin1Char('/')
                               + pieces.join(QLatin1Char('/')),
                           QUrl::StrictMode);
            // A file whose address does not parse strictly is left out.
            if (!url.isValid())
                continue;
            ArchiveFile file;
            file.name = *name;
            file.format = first(object.value(QLatin1String("format"))).value_or(QString());
            if (const std::optional<QString> size = first(object.value(QLatin1String("size"))))
                file.size = integerReading(*size);
            file.url = url;
            details.files.append(file);
        }
    }
    // Preferred formats first, then larger sizes, absent counting as 0; the stable sort keeps
    // catalogue order on ties. [ogv 900, h.264 100, MPEG4 300] becomes [MPEG4 300, h.264 100, ogv
    // 900].
    std::stable_sort(details.files.begin(), details.files.end(), [](const ArchiveFile &a, const ArchiveFile &b) {
        const bool preferredA = isPreferredFormat(a.format);
        const bool preferredB = isPreferredFormat(b.format);
        if (preferredA != preferredB)
            return preferredA;
        return a.size.value_or(0) > b.size.value_or(0);
    });
    return details;
}

} // namespace varmel
