/*
 * Derives display labels and stored forms for search results, catalogue items, their files and
 * configured providers. Title labels come from ordered keyword tables, each tested as a substring
 * of the lower-cased title. File lists are filtered by the lower-cased extension that
 * ArchiveFile::extension() yields. Provider configs become JSON through toJson and come back
 * through a strict fromJson, and the list encode and decode wrap these, failing as a whole when
 * any element fails. Each qHash overload folds every member into the seed in a fixed order, so
 * equal values under the defaulted equality hash alike.
 */
#include "storage/records.h"

#include "storage/net.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace varmel {

namespace {

// keyword is matched against a lower-cased title, so it must itself be lower case; label is what
// quality() returns.
struct QualityRule {
    const char *keyword;
    const char *label;
};

// Walked in order: the first keyword found anywhere wins, wherever it sits
// in the title.
constexpr QualityRule kQualityRules[] = {
    {"2160p", "2160p"}, {"4k", "2160p"},    {"1080p", "1080p"}, {"720p", "720p"},
    {"480p", "480p"},   {"dvdrip", "SD"},   {"brrip", "HD"},
};

// Also tested as substrings, so order decides ties: a title holding both "mkv" and "mp4" gives
// "mkv".
constexpr const char *kContainerLabels[] = {"mkv", "mp4", "avi", "m4v", "mov", "webm", "ogv"};
constexpr const char kCatalogueContainer[] = "mp4";

// The two video lists do not overlap, so a file lands in at most one of playable() and
// otherVideos().
constexpr const char *kPlayableExtensions[] = {"mp4", "m4v", "mov"};
constexpr const char *kOtherVideoExtensions[] = {"mkv", "avi", "ogv", "webm", "mpeg", "mpg", "wmv", "flv"};
constexpr const char *kSubtitleExtensions[] = {"srt", "vtt"};
// No dot, because extension() returns only the text after the last dot.
constexpr char kTorrentExtension[] = "torrent";

// Exact, case-sensitive comparison; callers pass lower-cased text, so every entry must be lower
// case.
template<std::size_t N>
bool contains(const char *const (&list)[N], const QString &text)
{
    return std::any_of(std::begin(list), std::end(list),
                       [&](const char *entry) { return text == QLatin1String(entry); });
}

// Keeps the files' order and any duplicates.
template<std::size_t N>
QList<ArchiveFile> filesWithExtension(const QList<ArchiveFile> &files, const char *const (&extensions)[N])
{
    QList<ArchiveFile> out;
    for (const ArchiveFile &file : files) {
        if (contains(extensions, file.extension()))
            out.append(file);
    }
    return out;
}

// Catalogue root + prefix + id encoded for a URL path; the root itself when
// the result is no valid URL.
QUrl catalogueAddress(const QString &prefix, const QString &id)
{
    const QString root = catalogueRoot();
    // Characters a URL path may hold unencoded, besides letters and digits.
    static const QByteArray kPathAllowed = QByteArrayLiteral("!$&'()*+,=:@/-._~");
    // For example, the id "a b/ü" becomes "a%20b/%C3%BC".
    const QString encoded = QString::fromLatin1(id.toUtf8().toPercentEncoding(kPathAllowed));
    const QUrl url(root + prefix + encoded, QUrl::StrictMode);
    // Strict parsing rejects what tolerant parsing would repair; a URL without a host is refused
    // too.
    if (!url.isValid() || url.host().isEmpty())
        return QUrl(root);
    return url;
}

template<typename T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    using ::qHash;
    // An absent value still hashes a fixed constant, so it changes the seed just as a present one
    // does and the members that follow keep their place in the chain.
    return value ? qHash(*value, seed) : qHash(0x9e3779b9u, seed);
}

// RFC 4122 text form: 8-4-4-4-12 hexadecimal digits, any case, no braces.
bool isStandardUuidText(const QString &text)
{
    // Compiled once and shared by every call.
    static const QRegularExpression kPattern(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return kPattern.match(text).hasMatch();
}

// Optional text key: absent or null gives the fallback, a string its value,
// anything else fails.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    // A missing key and an explicit JSON null are treated alike.
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

QString TorrentResult::quality() const
{
    const QString lower = title.toLower();
    // First matching rule wins: "movie 4k 1080p" hits "4k" before "1080p" is tried and gives
    // "2160p".
    for (const QualityRule &rule : kQualityRules) {
        if (lower.contains(QLatin1String(rule.keyword)))
            return QString::fromLatin1(rule.label);
    }
    return kMissingLabel;
}

QString TorrentResult::format() const
{
    const QString lower = title.toLower();
    for (const char *label : kContainerLabels) {
        if (lower.contains(QLatin1String(label)))
            return QString::fromLatin1(label);
    }
    // A result backed by a catalogue item (archiveID set) with no container in its title is
    // labelled with the catalogue's container.
    return archiveID ? QString::fromLatin1(kCatalogueContainer) : kMissingLabel;
}

QString TorrentResult::sourceSort() const
{
    QStringList sorted = sources;
    // Sorts a copy by UTF-16 code units, so upper case sorts first: {"yts", "ApiBay"} gives
    // "ApiBay, yts".
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QStringLiteral(", "));
}

size_t qHash(const TorrentResult &r, size_t seed) noexcept
{
    seed = qHashMulti(seed, r.id, r.title, r.sources);
    seed = hashOptional(r.size, seed);
    seed = hashOptional(r.seeders, seed);
    seed = hashOptional(r.leechers, seed);
    seed = hashOptional(r.infoHash, seed);
    seed = hashOptional(r.magnet, seed);
    seed = hashOptional(r.torrentURL, seed);
    seed = hashOptional(r.archiveID, seed);
    seed = hashOptional(r.pageURL, seed);
    seed = hashOptional(r.year, seed);
    seed = hashOptional(r.license, seed);
    return hashOptional(r.baseTitle, seed);
}

QUrl MediaItem::thumbnailURL() const
{
    return catalogueAddress(QStringLiteral("/services/img/"), id);
}

QUrl MediaItem::pageURL() const
{
    return catalogueAddress(QStringLiteral("/details/"), id);
}

size_t qHash(const MediaItem &m, size_t seed) noexcept
{
    seed = qHashMulti(seed, m.id, m.title, m.subjects, m.downloads);
    seed = hashOptional(m.year, seed);
    seed = hashOptional(m.summary, seed);
    seed = hashOptional(m.creator, seed);
    return hashOptional(m.licenseURL, seed);
}

QString ArchiveFile::extension() const
{
    // Only the last component counts: "dir.v2/readme" has no dot there and gives empty text.
    const QString lastComponent = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    // "Movie.MP4" gives "mp4", ".srt" gives "srt" and "a." gives empty text.
    return lastComponent.mid(dot + 1).toLower();
}

size_t qHash(const ArchiveFile &f, size_t seed) noexcept
{
    seed = qHashMulti(seed, f.name, f.format, f.url);
    return hashOptional(f.size, seed);
}

QList<ArchiveFile> ArchiveDetails::playable() const
{
    return filesWithExtension(files, kPlayableExtensions);
}

QList<ArchiveFile> ArchiveDetails::otherVideos() const
{
    return filesWithExtension(files, kOtherVideoExtensions);
}

QList<ArchiveFile> ArchiveDetails::subtitles() const
{
    return filesWithExtension(files, kSubtitleExtensions);
}

std::optional<ArchiveFile> ArchiveDetails::torrent() const
{
    // The first .torrent in file order wins; later ones are ignored.
    for (const ArchiveFile &file : files) {
        if (file.extension() == QLatin1String(kTorrentExtension))
            return file;
    }
    return std::nullopt;
}

QString rawValue(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::archiveOrg:
        return QStringLiteral("archiveOrg");
    case ProviderKind::apibay:
        return QStringLiteral("apibay");
    case ProviderKind::yts:
        return QStringLiteral("yts");
    case ProviderKind::torznab:
        return QStringLiteral("torznab");
    }
    // Reached only for a value outside the four cases, which gives empty text.
    return {};
}

std::optional<ProviderKind> providerKindFromRawValue(const QString &raw)
{
    for (ProviderKind kind : kAllProviderKinds) {
        // Case-sensitive: "YTS" matches no kind.
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString uuidText(const QUuid &id)
{
    // Upper case on writing; reading accepts either case.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject ProviderConfig::toJson() const
{
    QJsonObject object;
    // Every key is written, even empty ones, so fromJson reads the result back.
    object.insert(QStringLiteral("id"), uuidText(id));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("kind"), rawValue(kind));
    object.insert(QStringLiteral("baseURL"), baseURL);
    object.insert(QStringLiteral("apiKey"), apiKey);
    object.insert(QStringLiteral("enabled"), enabled);
    object.insert(QStringLiteral("mirrors"), QJsonArray::fromStringList(mirrors));
    return object;
}

std::optional<ProviderConfig> ProviderConfig::fromJson(const QJsonObject &object)
{
    ProviderConfig config;

    const QJsonValue id = object.value(QStringLiteral("id"));
    if (id.isUndefined() || id.isNull()) {
        // A stored object without an id gets a new random one on every read.
        config.id = QUuid::createUuid();
    } else {
        // The regex rejects the braced forms that QUuid::fromString would also accept.
        if (!id.isString() || !isStandardUuidText(id.toString()))
            return std::nullopt;
        config.id = QUuid::fromString(id.toString());
    }

    const QJsonValue name = object.value(QStringLiteral("name"));
    // Required, though an empty string is allowed.
    if (!name.isString())
        return std::nullopt;
    config.name = name.toString();

    const QJsonValue kind = object.value(QStringLiteral("kind"));
    if (!kind.isString())
        return std::nullopt;
    const std::optional<ProviderKind> parsedKind = providerKindFromRawValue(kind.toString());
    if (!parsedKind)
        return std::nullopt;
    config.kind = *parsedKind;

    const std::optional<QString> baseURL = optionalText(object, QStringLiteral("baseURL"), QString());
    const std::optional<QString> apiKey = optionalText(object, QStringLiteral("apiKey"), QString());
    // Both are optional and become empty text, but a non-string value rejects the whole config.
    if (!baseURL || !apiKey)
        return std::nullopt;
    config.baseURL = *baseURL;
    config.apiKey = *apiKey;

    const QJsonValue enabled = object.value(QStringLiteral("enabled"));
    // Missing or null means enabled; a number or a string rejects the whole config.
    if (enabled.isUndefined() || enabled.isNull())
        config.enabled = true;
    else if (enabled.isBool())
        config.enabled = enabled.toBool();
    else
        return std::nullopt;

    const QJsonValue mirrors = object.value(QStringLiteral("mirrors"));
    if (!mirrors.isUndefined() && !mirrors.isNull()) {
        if (!mirrors.isArray())
            return std::nullopt;
        for (const QJsonValue &mirror : mirrors.toArray()) {
            // One non-string mirror rejects the whole config rather than being skipped.
            if (!mirror.isString())
                return std::nullopt;
            config.mirrors.append(mirror.toString());
        }
    }
    return config;
}

size_t qHash(const ProviderConfig &c, size_t seed) noexcept
{
    // The kind is hashed through the ProviderKind overload in the header.
    return qHashMulti(seed, c.id, c.name, c.kind, c.baseURL, c.apiKey, c.enabled, c.mirrors);
}

QByteArray encodeProviderList(const QList<ProviderConfig> &providers)
{
    QJsonArray array;
    for (const ProviderConfig &config : providers)
        array.append(config.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ProviderConfig>> decodeProviderList(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed JSON or a top level other than an array gives no value; an empty array gives an
    // empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ProviderConfig> providers;
    for (const QJsonValue &element : document.array()) {
        // A single bad element discards the whole list rather than only that entry.
        if (!element.isObject())
            return std::nullopt;
        std::optional<ProviderConfig> config = ProviderConfig::fromJson(element.toObject());
        if (!config)
            return std::nullopt;
        providers.append(std::move(*config));
    }
    return providers;
}

} // namespace varmel
