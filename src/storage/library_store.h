#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace varmel {

// One watched video. Identity is `key` (the history holds at most one entry
// per key); equality compares all nine fields.
struct HistoryEntry {
    QString key;
    QString itemID;
    QString title;
    QString source;
    bool isLocal = false;
    std::optional<QString> thumbnail;
    double position = 0;  // seconds
    double duration = 0;  // seconds; 0 or less while unknown
    QDateTime lastPlayed;

    // The stored form, a compact JSON object with the keys in this order:
    // "key", "itemID", "title", "source", "isLocal", "thumbnail" (left out
    // when none), "position", "duration" and "lastPlayed" as seconds since
    // 2001-01-01 00:00:00 UTC.
    QByteArray toJson() const;
    // Strict read of one object: a missing required key or a value of the
    // wrong type gives no entry. "thumbnail" absent or null reads as none,
    // and so does one that is not an http(s) address.
    static std::optional<HistoryEntry> fromJson(const QJsonObject &object);

    bool operator==(const HistoryEntry &) const = default;
};
size_t qHash(const HistoryEntry &entry, size_t seed = 0) noexcept;

// The reference date of the stored "lastPlayed" numbers.
QDateTime historyReferenceDate();

// A thumbnail as the history keeps it: an http(s) address with a host, else
// none. The image reader opens whatever it is given, and a local FIFO or
// /dev/zero would hold it for the rest of the run.
std::optional<QString> historyThumbnail(const std::optional<QString> &thumbnail);

// Worth resuming: more than 10 s in, and either no known duration or less
// than 95 % of it. Callers use the same test to pick a resume position.
bool isWorthResuming(double position, double duration);

// The watch history, newest first, kept in "history.json" in the support
// folder and rewritten in full (atomically) after every change. A file that
// does not read in full is renamed "history.json.bad-<time>" before the
// first rewrite, so nothing it held is lost. Lives on the
// GUI thread; all operations run there.
class LibraryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<varmel::HistoryEntry> history READ history WRITE setHistory NOTIFY historyChanged)

public:
    static constexpr qsizetype kMaxEntries = 200;
    static inline const QString kFileName = QStringLiteral("history.json");

    // Reads "history.json" from SettingsStore::appSupport(); writes nothing.
    explicit LibraryStore(QObject *parent = nullptr);
    // Same, with the file given (tests, self-test).
    explicit LibraryStore(const QString &filePath, QObject *parent = nullptr);

    QList<HistoryEntry> history() const { return m_history; }
    // Publishes the list as given; writing it is up to the caller (save()).
    void setHistory(const QList<HistoryEntry> &history);
    QString filePath() const { return m_file; }

    // Puts the entry first, replacing any with the same key; keeps the
    // first 200; saves. A thumbnail that is not an http(s) address is
    // dropped. An entry that would make the file larger than its reader
    // takes (kMaxStoredFileBytes), with room left for every entry's
    // position and duration to take their longest form, is refused with
    // saveRefused().
    void record(const HistoryEntry &entry);
    std::optional<HistoryEntry> entry(const QString &key) const;
    // Sets the position (and the duration when it is above 0) of the entry
    // with that key and saves; an unknown key changes and writes nothing.
    void updateProgress(const QString &key, double position, double duration);
    // The entries worth resuming, in history order.
    QList<HistoryEntry> continueWatching() const;
    // Removes every entry with that key and saves (also when none matched).
    // The user asked for it to be gone: when the file cannot be written the
    // list stays as it was, so nothing seems gone that would come back at
    // the next start, and the message for the user is returned.
    std::optional<QString> remove(const QString &key);
    // Empties the history and saves, with the same rule.
    std::optional<QString> clear();
    // Rewrites the file (owner-only) with the whole list, atomically. A
    // failure (a full disk, or a list too large for the reader, which is
    // never written) leaves the old file whole, is logged and gives false;
    // the next change tries again.
    bool save();

    static inline const QString kNotSavedNotice =
        QStringLiteral("The watch history could not be saved, so nothing was removed from it.");
    static inline const QString kTooLargeNotice =
        QStringLiteral("Not added to the watch history: it would take more than 8 MB.");

    // The stored form of a list, and its tolerant reading: entries that do
    // not decode are skipped so one bad entry cannot cost the others.
    static QByteArray encode(const QList<HistoryEntry> &entries);
    static QList<HistoryEntry> decode(const QByteArray &json);

signals:
    void historyChanged();
    // An entry was not added; the message is for the window's notice.
    void saveRefused(const QString &message);

private:
    struct Decoded {
        QList<HistoryEntry> entries;
        bool complete = true; // false when the text or any element could not be read
    };
    static Decoded decodeEntries(const QByteArray &json);
    // The reader takes the file (kMaxStoredFileBytes).
    static bool fitsTheFile(const QByteArray &encoded);
    void load();
    bool write(const QList<HistoryEntry> &entries);
    bool writeEncoded(const QByteArray &bytes);
    // Publishes `next` only once it is on disk.
    std::optional<QString> replaceSaved(QList<HistoryEntry> next);

    QList<HistoryEntry> m_history;
    QString m_file;
    // The file on disk did not read in full; it is kept aside at the first save.
    bool m_keepAsideBeforeSave = false;
};

} // namespace varmel
