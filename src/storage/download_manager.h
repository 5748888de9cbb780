#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <sys/file.h>

class QNetworkAccessManager;

namespace varmel {

class SettingsStore;

// One download row. Identity is `id`.
struct DownloadTask {
    struct State {
        enum Kind { downloading, paused, finished, failed };
        Kind kind = downloading;
        QString message;  // the failure text; empty for the other kinds

        static State failedWith(const QString &text) { return {failed, text}; }
        bool operator==(const State &) const = default;
    };

    QUuid id;
    QString title;
    QUrl url;
    QUrl dest;  // file URL inside the downloads folder
    qint64 received = 0;
    qint64 expected = 0;  // 0 until a size is given or reported
    State state;

    QString destPath() const { return dest.toLocalFile(); }
    bool operator==(const DownloadTask &) const = default;
};

// One video file found in the downloads folder. Identity is its path.
struct SavedFile {
    QUrl url;  // file URL
    qint64 size = 0;
    QDateTime added;  // creation date; distantPast() when unknown

    QString path() const { return url.toLocalFile(); }
    bool operator==(const SavedFile &) const = default;
};
size_t qHash(const SavedFile &file, size_t seed = 0) noexcept;

// The date given to files whose creation date cannot be read.
QDateTime distantPast();

// The file name a download of `url` is saved under: the last path component,
// percent-decoded (raw when that is not valid UTF-8), made safe by
// safeFileName().
QString downloadFileName(const QUrl &url);
// `name` as a saved file may carry it: "/", C0 and C1 controls and the
// marks that reorder text on screen (bidi overrides, embeddings, isolates)
// each become "_", and leading dots go (they would hide the file); what is
// left empty becomes "download".
QString safeFileName(const QString &name);
// The row id a partial file's name (".varmel-<id>.part") carries; none for
// any other name (one written unlocked included).
std::optional<QUuid> partialFileOwner(const QString &fileName);
// The n-th free-name candidate: "film.mp4" -> "film n.mp4"; without an
// extension the dot is still written ("film" -> "film n.").
QString numberedFileName(const QString &name, int n);

// Largest file name, in bytes, when the file system does not say.
inline constexpr qsizetype kDefaultFileNameMaxBytes = 255;
// The longest name (in bytes of the file-name encoding) `folder` accepts.
qsizetype fileNameMaxBytes(const QString &folder);
// `name` cut, at whole characters, to at most `maxBytes` bytes of the
// file-name encoding, keeping its extension; unchanged when it fits.
QString fitFileName(const QString &name, qsizetype maxBytes);

// What identifies the version of a file an answer holds.
struct Validators {
    QByteArray etag;  // as sent: strong, or weak ("W/...")
    QByteArray lastModified;

    // The If-Range value: the strong ETag, else Last-Modified; empty when a
    // continuation cannot be asked for safely.
    QByteArray ifRange() const;
    bool operator==(const Validators &) const = default;
};
// True when a 206 carrying `answer` continues the version `stored` was taken
// from: every validator the first answer gave comes back unchanged. Servers
// that ignore If-Range answer 206 with another version's validators.
bool sameVersion(const Validators &stored, const Validators &answer);

// "bytes first-last/total" of a 206 answer; total is nullopt for "*".
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;
};
std::optional<ContentRange> parseContentRange(const QByteArray &value);

// Downloads catalogue files into the downloads folder and lists the video
// files there. Rows live in memory only.
//
// Each transfer streams into a hidden partial file next to its destination
// (".varmel-<id>.part"), which is renamed over the destination only when the
// whole body has arrived with a 2xx status; a failed transfer never touches
// the destination. Pausing keeps the partial file as the resume data together
// with the validators (ETag, Last-Modified) of the version it holds; resuming
// asks for the rest with Range and If-Range, and starts again from zero when
// the server answers 200, a Content-Range that does not start where the
// partial file ends, or validators of another version, so two versions are
// never spliced.
//
// A body that ends before the size its answer promised (Content-Range,
// Content-Length, else the size given to start()), or a connection that
// drops on the way, leaves the row paused with its partial file, so
// resuming continues it; without a validator to continue safely the row
// fails ("Download incomplete (...)" or the transfer's error) and the next
// try starts from zero. A 206 body that runs past its Content-Range fails
// the row. A row holds a lock on its partial file while it keeps it; partial
// files nobody holds (a killed run's) are deleted at start, and another
// program's, locked, are left alone. The lock only guards against another
// program: where the file system cannot lock (an NFS mount without its lock
// service), rows download without it into a partial file named as written
// unlocked (".varmel-<id>.unlocked.part"), which no start deletes, as
// nothing tells whether its program still writes it; a partial file found
// at start stays unless it can be locked. Names too long for the folder's
// file system are shortened, keeping the extension, before the transfer
// starts.
//
// A row has at most one transfer: resuming a row that is downloading does
// nothing, and pausing a row without a transfer (paused, finished, failed)
// does nothing. Lives on the GUI thread.
class DownloadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<varmel::DownloadTask> tasks READ tasks NOTIFY tasksChanged)
    Q_PROPERTY(QList<varmel::SavedFile> saved READ saved NOTIFY savedChanged)

public:
    static constexpr qint64 kFreeSpaceMargin = 209'715'200;  // 200 MiB
    static constexpr std::chrono::milliseconds kIdleTimeout{60'000};
    static constexpr std::chrono::milliseconds kProgressInterval{100};
    static constexpr qint64 kReadBufferBytes = 1 << 20;
    static inline const QStringList kVideoExtensions = {
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"),
        QStringLiteral("avi"), QStringLiteral("webm"), QStringLiteral("ogv")};

    // How partial files are locked: flock(2)'s contract (0, or -1 and errno).
    using FileLock = std::function<int(int fd, int operation)>;

    // Empty lists; then refreshSaved(). `lock` is flock(2) but in tests of
    // file systems that cannot lock.
    explicit DownloadManager(SettingsStore *settings, QObject *parent = nullptr, FileLock lock = ::flock);
    // Stops every transfer and deletes the partial files (rows are not kept).
    ~DownloadManager() override;

    QList<DownloadTask> tasks() const { return m_tasks; }
    QList<SavedFile> saved() const { return m_saved; }
    std::optional<DownloadTask> task(const QUuid &id) const;

    // Returns no text when the download started, else the message to show:
    // "Cannot create downloads folder: ..." or "Not enough free disk space
    // for <size>.".
    std::optional<QString> start(const QString &title, const QUrl &url, std::optional<qint64> expectedSize);
    void pause(const QUuid &id);
    void resume(const QUuid &id);
    void cancel(const QUuid &id);
    void clearFinished();
    // Lists the video files of the downloads folder off the GUI thread and
    // publishes them as `saved` (newest first), then emits savedChanged().
    void refreshSaved();

signals:
    void tasksChanged();
    void savedChanged();

private:
    struct Transfer;
    struct ResumeData {
        Validators validators;  // of the version the partial file holds
    };

    DownloadTask *row(const QUuid &id);
    // Where the row's partial file is: the name it is held under, else the
    // name it is made with.
    QString partialPath(const DownloadTask &task) const;
    bool isTaken(const QString &candidate) const;
    void launch(QUuid id, std::optional<ResumeData> resumeData);
    void sendRequest(Transfer &transfer, bool continuePartial);
    bool checkHeaders(Transfer &transfer);
    // The running transfer of `id` once its answer's headers are accepted;
    // null when there is none or the headers ended or replaced it.
    Transfer *acceptedTransfer(QUuid id);
    void onReadyRead(QUuid id);
    // Appends what the reply holds to the partial file; false (and the row
    // failed) when the disk refuses it.
    bool writeBody(Transfer &transfer);
    void onFinished(QUuid id);
    void restartFromZero(Transfer &transfer);
    // Ends a transfer whose body stopped short of `promised` bytes: paused
    // when it can be continued, else failed.
    void failIncomplete(Transfer &transfer, qint64 promised);
    // Ends a transfer that was cut off, keeping what arrived and the row
    // paused, when it holds bytes and a validator to continue them safely;
    // false (nothing done) otherwise.
    bool keepForResume(Transfer &transfer);
    // Deletes the partial files in the downloads folder that no row owns
    // and no one holds locked (left by a run that was killed).
    void removeStalePartials();
    // Takes the lock on the row's partial file (made when missing), kept
    // until releasePartial(), or only opens it, renamed as written unlocked,
    // where the file system cannot lock; false (errno set) when it cannot be
    // had.
    bool holdPartial(const DownloadTask &task);
    void releasePartial(QUuid id);
    // Drops what is kept for a row that goes away.
    void forgetRow(const DownloadTask &task);
    void stopTransfer(QUuid id);
    void failRow(QUuid id, const QString &message);
    void setRowState(QUuid id, DownloadTask::State state);
    void publishProgress(Transfer &transfer, bool force);

    SettingsStore *m_settings;
    FileLock m_lock;
    QNetworkAccessManager *m_network;
    QList<DownloadTask> m_tasks;
    QList<SavedFile> m_saved;
    std::map<QUuid, std::unique_ptr<Transfer>> m_transfers;
    QHash<QUuid, ResumeData> m_resumeData;
    QHash<QUuid, qint64> m_givenSizes;  // sizes passed to start(), for answers without one
    struct HeldPartial {
        int fd;        // locked, unless the file system cannot lock
        QString path;  // the name it holds, which says which
    };
    std::map<QUuid, HeldPartial> m_partialLocks;  // each row's partial file while the row keeps it
    quint64 m_listSeq = 0;  // only the latest-started listing publishes
};

} // namespace varmel
