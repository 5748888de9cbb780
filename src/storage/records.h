#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

namespace varmel {

// Label of a derived value that has nothing to show (quality, container,
// size texts): one em dash.
inline const QString kMissingLabel = QStringLiteral("\u2014");

// One search result of any provider. Identity in lists is `id`.
struct TorrentResult {
    QString id;
    QString title;
    std::optional<qint64> size;
    std::optional<qint64> seeders;
    std::optional<qint64> leechers;
    QStringList sources;
    std::optional<QString> infoHash;
    std::optional<QUrl> magnet;
    std::optional<QUrl> torrentURL;
    std::optional<QString> archiveID;
    std::optional<QUrl> pageURL;
    std::optional<QString> year;
    std::optional<QString> license;
    std::optional<QString> baseTitle;

    // Picture quality from the title ("2160p", "1080p", "720p", "480p",
    // "SD", "HD" or the em dash).
    QString quality() const;
    // Container from the title ("mkv", "mp4", ... or the em dash).
    QString format() const;
    qint64 sizeSort() const { return size.value_or(-1); }
    qint64 seedersSort() const { return seeders.value_or(-1); }
    qint64 leechersSort() const { return leechers.value_or(-1); }
    // Sources sorted ascending and joined with ", ".
    QString sourceSort() const;

    bool operator==(const TorrentResult &) const = default;
};
size_t qHash(const TorrentResult &result, size_t seed = 0) noexcept;

// One catalogue item. Identity is `id`.
struct MediaItem {
    QString id;
    QString title;
    std::optional<QString> year;
    std::optional<QString> summary;
    std::optional<QString> creator;
    QStringList subjects;
    qint64 downloads = 0;
    std::optional<QString> licenseURL;

    // Catalogue root + "/services/img/" + encoded id; never invalid.
    QUrl thumbnailURL() const;
    // Catalogue root + "/details/" + encoded id; never invalid.
    QUrl pageURL() const;

    bool operator==(const MediaItem &) const = default;
};
size_t qHash(const MediaItem &item, size_t seed = 0) noexcept;

// One file of a catalogue item. Identity is `name`.
struct ArchiveFile {
    QString name;
    QString format;
    std::optional<qint64> size;
    QUrl url;

    // Lower-cased text after the last dot of the last path component;
    // empty when there is none.
    QString extension() const;

    bool operator==(const ArchiveFile &) const = default;
};
size_t qHash(const ArchiveFile &file, size_t seed = 0) noexcept;

// A catalogue item with its files. Deliberately without equality.
struct ArchiveDetails {
    MediaItem item;
    QList<ArchiveFile> files;
    bool restricted = false;

    QList<ArchiveFile> playable() const;    // mp4, m4v, mov
    QList<ArchiveFile> otherVideos() const; // mkv, avi, ogv, webm, mpeg, mpg, wmv, flv
    QList<ArchiveFile> subtitles() const;   // srt, vtt
    std::optional<ArchiveFile> torrent() const; // first .torrent file
};

// Protocol kind of a provider, in the order kinds are offered to the user.
enum class ProviderKind { archiveOrg, apibay, yts, torznab };

inline constexpr std::array<ProviderKind, 4> kAllProviderKinds{
    ProviderKind::archiveOrg, ProviderKind::apibay, ProviderKind::yts, ProviderKind::torznab};

// The raw text of a kind is its case name; it is also what is stored.
QString rawValue(ProviderKind kind);
std::optional<ProviderKind> providerKindFromRawValue(const QString &raw);
inline size_t qHash(ProviderKind kind, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(kind), seed);
}

// One configured search provider. Identity is `id`.
struct ProviderConfig {
    QUuid id;
    QString name;
    ProviderKind kind = ProviderKind::archiveOrg;
    QString baseURL; // empty: no address set yet
    QString apiKey;  // empty: none
    bool enabled = true;
    QStringList mirrors; // further base addresses, tried after baseURL

    // All seven keys, always; "id" as the upper-case standard UUID text.
    QJsonObject toJson() const;
    // Strict read: a missing required key, a wrong type, a malformed UUID or
    // an unknown kind gives no value. A missing "id" gives a fresh one.
    static std::optional<ProviderConfig> fromJson(const QJsonObject &object);

    bool operator==(const ProviderConfig &) const = default;
};
size_t qHash(const ProviderConfig &config, size_t seed = 0) noexcept;

// The stored form of a provider list: a compact JSON array of objects.
QByteArray encodeProviderList(const QList<ProviderConfig> &providers);
// No value when the bytes are not a JSON array or any element fails to read;
// an empty array gives an empty list.
std::optional<QList<ProviderConfig>> decodeProviderList(const QByteArray &json);

// Standard UUID text in upper case, without braces.
QString uuidText(const QUuid &id);

} // namespace varmel
