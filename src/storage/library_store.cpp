#include "storage/library_store.h"

#include "storage/damaged_file.h"
#include "storage/settings_store.h"
#include "storage/storage_log.h"
#include "storage/private_files.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace varmel {

namespace {

constexpr double kResumeMinimumSeconds = 10.0;
constexpr double kResumeMaximumFraction = 0.95;
// Beyond this many seconds from the reference date (about 300,000 years) a
// stored date is garbage rather than a moment.
constexpr double kMaxStoredSeconds = 1e13;
// The most characters a finite double takes in the file: a sign, 17
// digits, the point and a three-digit exponent ("-2.2250738585072014e-308").
constexpr qsizetype kWidestNumberChars = 24;

// Non-finite numbers have no JSON form; they are turned into something
// writable before they reach the list.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// One JSON value in its compact text form.
QByteArray jsonText(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// What the numbers a playing film moves (each entry's position and
// duration) may still add to the file, were each at its widest.
qint64 roomForProgress(const QList<HistoryEntry> &entries)
{
    qint64 room = 0;
    for (const HistoryEntry &entry : entries) {
        room += 2 * kWidestNumberChars - jsonText(finiteOr(entry.position, 0)).size()
            - jsonText(finiteOr(entry.duration, 0)).size();
    }
    return room;
}

} // namespace

QDateTime historyReferenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return reference;
}

std::optional<QString> historyThumbnail(const std::optional<QString> &thumbnail)
{
    if (!thumbnail)
        return std::nullopt;
    const QUrl url(*thumbnail);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return thumbnail;
}

bool isWorthResuming(double position, double duration)
{
    return position > kResumeMinimumSeconds
        && (duration <= 0 || position < kResumeMaximumFraction * duration);
}

QByteArray HistoryEntry::toJson() const
{
    const double played = lastPlayed.isValid()
        ? double(lastPlayed.toMSecsSinceEpoch() - historyReferenceDate().toMSecsSinceEpoch()) / 1000.0
        : 0.0;
    // QJsonObject would sort the keys; the file keeps them in field order.
    QList<std::pair<const char *, QJsonValue>> fields{
        {"key", key}, {"itemID", itemID}, {"title", title}, {"source", source}, {"isLocal", isLocal}};
    if (thumbnail)
        fields.append({"thumbnail", *thumbnail});
    fields.append({"position", finiteOr(position, 0)});
    fields.append({"duration", finiteOr(duration, 0)});
    fields.append({"lastPlayed", played});

    QByteArray text = "{";
    for (const auto &[name, value] : fields) {
        if (text.size() > 1)
            text += ',';
        text += jsonText(QLatin1String(name)) + ':' + jsonText(value);
    }
    return text + '}';
}

std::optional<HistoryEntry> HistoryEntry::fromJson(const QJsonObject &object)
{
    const auto text = [&](const char *name) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const auto number = [&](const char *name) -> std::optional<double> {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return std::nullopt;
        return value.toDouble();
    };

    HistoryEntry entry;
    const auto key = text("key");
    const auto itemID = text("itemID");
    const auto title = text("title");
    const auto source = text("source");
    const QJsonValue isLocal = object.value(QStringLiteral("isLocal"));
    const auto position = number("position");
    const auto duration = number("duration");
    const auto played = number("lastPlayed");
    if (!key || !itemID || !title || !source || !isLocal.isBool() || !position || !duration || !played)
        return std::nullopt;
    if (std::abs(*played) > kMaxStoredSeconds)
        return std::nullopt;

    const QJsonValue thumbnail = object.value(QStringLiteral("thumbnail"));
    if (thumbnail.isString())
        entry.thumbnail = historyThumbnail(thumbnail.toString());
    else if (!thumbnail.isUndefined() && !thumbnail.isNull())
        return std::nullopt;

    entry.key = *key;
    entry.itemID = *itemID;
    entry.title = *title;
    entry.source = *source;
    entry.isLocal = isLocal.toBool();
    entry.position = *position;
    entry.duration = *duration;
    entry.lastPlayed = historyReferenceDate().addMSecs(qint64(std::llround(*played * 1000.0)));
    return entry;
}

size_t qHash(const HistoryEntry &entry, size_t seed) noexcept
{
    return qHashMulti(seed, entry.key, entry.itemID, entry.title, entry.source, entry.isLocal,
                      entry.thumbnail.value_or(QString()), entry.thumbnail.has_value(), entry.position,
                      entry.duration, entry.lastPlayed);
}

LibraryStore::LibraryStore(QObject *parent)
    : LibraryStore(QDir(SettingsStore::appSupport()).filePath(kFileName), parent)
{
}

LibraryStore::LibraryStore(const QString &filePath, QObject *parent) : QObject(parent), m_file(filePath)
{
    load();
}

bool LibraryStore::fitsTheFile(const QByteArray &encoded)
{
    return encoded.size() <= kMaxStoredFileBytes;
}

QByteArray LibraryStore::encode(const QList<HistoryEntry> &entries)
{
    QByteArray text = "[";
    for (const HistoryEntry &entry : entries) {
        if (text.size() > 1)
            text += ',';
        text += entry.toJson();
    }
    return text + ']';
}

QList<HistoryEntry> LibraryStore::decode(const QByteArray &json)
{
    return decodeEntries(json).entries;
}

LibraryStore::Decoded LibraryStore::decodeEntries(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    Decoded decoded;
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        decoded.complete = json.trimmed().isEmpty();
        return decoded;
    }
    const QJsonArray array = document.array();
    decoded.entries.reserve(array.size());
    for (const QJsonValue &value : array) {
        std::optional<HistoryEntry> entry;
        if (value.isObject())
            entry = HistoryEntry::fromJson(value.toObject());
        if (entry)
            decoded.entries.append(std::move(*entry));
        else
            decoded.complete = false;
    }
    return decoded;
}

void LibraryStore::load()
{
    // Only a regular file of a sane size is read: a FIFO would block the
    // start for ever and a huge file would take all memory. Anything else
    // in its place is kept aside at the first save, like a damaged file.
    const WholeFileRead read = readWholeFile(m_file);
    if (read.status != WholeFileStatus::read) {
        m_keepAsideBeforeSave = read.status != WholeFileStatus::missing;
        return;
    }
    Decoded decoded = decodeEntries(read.bytes);
    m_history = std::move(decoded.entries);
    m_keepAsideBeforeSave = !decoded.complete;
}

bool LibraryStore::save()
{
    return write(m_history);
}

bool LibraryStore::write(const QList<HistoryEntry> &entries)
{
    return writeEncoded(encode(entries));
}

bool LibraryStore::writeEncoded(const QByteArray &bytes)
{
    // The first save would replace a file that did not read in full with the
    // short list in memory: keep what it held.
    if (m_keepAsideBeforeSave) {
        keepDamagedFileAside(m_file, "history");
        m_keepAsideBeforeSave = false;
    }
    // A file the reader would refuse is never written: at the next start it
    // would be kept aside and the whole history would seem gone.
    if (!fitsTheFile(bytes)) {
        qCWarning(lcStorage).noquote() << "The history was not saved: it would take" << bytes.size() << "bytes";
        return false;
    }
    // What the user watched is theirs alone. A failed write leaves the old
    // file; the next change tries again with the whole list.
    const WholeFileWrite written = writeWholeFile(m_file, bytes, kOwnerOnlyFile);
    if (!written.ok)
        qCWarning(lcStorage).noquote() << "The history could not be saved to" << m_file << ":" << written.error;
    return written.ok;
}

void LibraryStore::setHistory(const QList<HistoryEntry> &history)
{
    m_history = history;
    emit historyChanged();
}

void LibraryStore::record(const HistoryEntry &entry)
{
    HistoryEntry stored = entry;
    stored.thumbnail = historyThumbnail(stored.thumbnail);
    stored.position = finiteOr(stored.position, 0);
    stored.duration = finiteOr(stored.duration, 0);
    // Texts of megabytes are told at once, without writing out the list:
    // each character takes a byte at least.
    const qint64 leastSize = stored.key.size() + stored.itemID.size() + stored.title.size() + stored.source.size()
        + stored.thumbnail.value_or(QString()).size();
    if (leastSize > kMaxStoredFileBytes) {
        emit saveRefused(kTooLargeNotice);
        return;
    }
    QList<HistoryEntry> next = m_history;
    next.removeIf([&](const HistoryEntry &e) { return e.key == stored.key; });
    next.prepend(std::move(stored));
    if (next.size() > kMaxEntries)
        next.resize(kMaxEntries);
    // An entry that would make the file too large for its reader is refused
    // here, where it comes in, rather than written and lost with the rest;
    // so is one that leaves no room for the positions to grow as the film
    // plays, which would be refused every few seconds with no word.
    const QByteArray bytes = encode(next);
    if (bytes.size() + roomForProgress(next) > kMaxStoredFileBytes) {
        emit saveRefused(kTooLargeNotice);
        return;
    }
    m_history = std::move(next);
    emit historyChanged();
    writeEncoded(bytes);
}

std::optional<HistoryEntry> LibraryStore::entry(const QString &key) const
{
    for (const HistoryEntry &e : m_history) {
        if (e.key == key)
            return e;
    }
    return std::nullopt;
}

void LibraryStore::updateProgress(const QString &key, double position, double duration)
{
    const auto found =
        std::find_if(m_history.cbegin(), m_history.cend(), [&](const HistoryEntry &e) { return e.key == key; });
    if (found == m_history.cend())
        return;
    QList<HistoryEntry> next = m_history;
    HistoryEntry &updated = next[found - m_history.cbegin()];
    // A non-finite position is a player glitch: keep the last good one.
    if (std::isfinite(position))
        updated.position = position;
    if (std::isfinite(duration) && duration > 0)
        updated.duration = duration;
    // record() left room for every position and duration at its widest,
    // so only a history that came over its limit otherwise (an older
    // program's file) gets here: the position stays where it was stored.
    // No notice: this comes every few seconds while a film plays.
    const QByteArray bytes = encode(next);
    if (!fitsTheFile(bytes)) {
        qCWarning(lcStorage).noquote() << "The position was not saved: the history would grow past its limit";
        return;
    }
    m_history = std::move(next);
    emit historyChanged();
    writeEncoded(bytes);
}

QList<HistoryEntry> LibraryStore::continueWatching() const
{
    QList<HistoryEntry> out;
    for (const HistoryEntry &e : m_history) {
        if (isWorthResuming(e.position, e.duration))
            out.append(e);
    }
    return out;
}

std::optional<QString> LibraryStore::remove(const QString &key)
{
    QList<HistoryEntry> kept = m_history;
    kept.removeIf([&](const HistoryEntry &e) { return e.key == key; });
    return replaceSaved(std::move(kept));
}

std::optional<QString> LibraryStore::clear()
{
    return replaceSaved({});
}

std::optional<QString> LibraryStore::replaceSaved(QList<HistoryEntry> next)
{
    if (!write(next))
        return kNotSavedNotice;
    m_history = std::move(next);
    emit historyChanged();
    return std::nullopt;
}

} // namespace varmel
