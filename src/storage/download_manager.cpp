#include "storage/download_manager.h"

#include "storage/cache_manager.h"
#include "storage/detached_work.h"
#include "storage/fmt.h"
#include "storage/net.h"
#include "storage/settings_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace varmel {

namespace {

constexpr int kHttpOk = 200;
constexpr int kHttpPartialContent = 206;
constexpr int kHttpRangeNotSatisfiable = 416;
const QString kPartialPrefix = QStringLiteral(".varmel-");
const QString kPartialSuffix = QStringLiteral(".part");
// Between the row id and kPartialSuffix in the name of a partial file
// written without the lock.
const QString kUnlockedMark = QStringLiteral(".unlocked");
const QString kWriteErrorPrefix = QStringLiteral("Cannot write the download: ");
const QString kDiskFullReason = QStringLiteral("the disk is full");
const QString kDiskFullText = kWriteErrorPrefix + kDiskFullReason;

// A partial file is its owner's while the owner holds an advisory lock on
// it (flock, released by the kernel when the process ends): from the first
// byte until the file is renamed or removed, paused rows included. Another
// program sharing the downloads folder removes only partial files whose
// lock it can take. Where the file system cannot lock the download goes on
// without the lock (it guards against another program only), its partial
// file renamed to carry kUnlockedMark: its lock would be free to a program
// whose locks work (a lock service that answers one machine and not
// another), which must not take it for a killed run's. Nothing tells when
// such a file is abandoned, so no one removes it: it costs only room.

// Whether the open file `fd` is the file `name` names now (a regular file):
// a start elsewhere may remove or replace it between open and lock.
bool isNamedFile(int fd, const QByteArray &name)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(name.constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The flock errors of a file system that cannot lock: NFS without its lock
// service (ENOLCK), and those without flock (EOPNOTSUPP, EINVAL).
bool cannotLockHere(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

// Opens `path` (made when missing) and locks it; where the file system
// cannot lock, renames it to `unlockedPath` instead. The descriptor and the
// name it holds, or a descriptor of -1 (errno set) when that fails.
std::pair<int, QString> lockPartial(const QString &path, const QString &unlockedPath,
                                    const DownloadManager::FileLock &lock)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray unlockedName = QFile::encodeName(unlockedPath);
    // A start elsewhere may remove the file between open and lock or rename
    // (it was unlocked then): the lock or the new name is good only on the
    // file the name still holds.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return {-1, {}};
        if (lock(fd, LOCK_EX) == 0) {
            if (isNamedFile(fd, name))
                return {fd, path};
        } else if (cannotLockHere(errno)) {
            if (::rename(name.constData(), unlockedName.constData()) == 0 && isNamedFile(fd, unlockedName))
                return {fd, unlockedPath};
        }
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return {-1, {}};
}

// Removes the partial file at `path` when no one holds its lock (and it can
// be locked at all). Only for names without kUnlockedMark.
void removeUnownedPartial(const QString &path, const DownloadManager::FileLock &lock)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    if (lock(fd, LOCK_EX | LOCK_NB) == 0 && isNamedFile(fd, name))
        ::unlink(name.constData());
    ::close(fd);
}

bool existsAt(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool allDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Extensions longer than this are no extension worth keeping when a name is
// shortened.
constexpr qsizetype kMaxKeptExtensionBytes = 16;

const QString kFallbackFileName = QStringLiteral("download");

// Characters a saved file's name may not keep: the path separator, C0 and
// C1 controls, and the marks that reorder text on screen, with which
// "film\u202Ekcm.exe.mp4" shows as "film4pm.exe.mck".
bool isUnsafeNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'/' || u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
        return true;
    return u == 0x061C                     // Arabic letter mark
        || u == 0x200E || u == 0x200F      // left-to-right and right-to-left marks
        || (u >= 0x202A && u <= 0x202E)    // embeddings and overrides
        || (u >= 0x2066 && u <= 0x2069);   // isolates
}

// The write errors that mean the disk (or the file system's size limit for
// one file, or the user's quota) takes no more.
bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

QString writeErrorText(int error)
{
    return kWriteErrorPrefix + (isDiskFull(error) ? kDiskFullReason : qt_error_string(error));
}

// Appends all of `bytes` to `fd`; 0, or the error that stopped it.
int appendAll(int fd, const char *bytes, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // No progress and no error: the device takes no more.
        if (n == 0)
            return ENOSPC;
        done += n;
    }
    return 0;
}

// A transfer that broke off on the way (a dropped connection, a stall)
// rather than being refused.
bool isCutOff(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError
        && error != QNetworkReply::SslHandshakeFailedError && error != QNetworkReply::TooManyRedirectsError
        && error != QNetworkReply::InsecureRedirectError;
}

Validators validatorsOf(const QNetworkReply &reply)
{
    return {reply.rawHeader("ETag").trimmed(), reply.rawHeader("Last-Modified").trimmed()};
}

// Content-Length counts the body as sent: it says nothing of the file when
// Qt decodes a compressed body.
std::optional<qint64> plainContentLength(const QNetworkReply &reply)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || (!encoding.isEmpty() && encoding != "identity"))
        return std::nullopt;
    return length.toLongLong();
}

qsizetype encodedSize(const QString &name)
{
    return QFile::encodeName(name).size();
}

} // namespace

QDateTime distantPast()
{
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return past;
}

size_t qHash(const SavedFile &file, size_t seed) noexcept
{
    return qHashMulti(seed, file.url, file.size, file.added);
}

QString downloadFileName(const QUrl &url)
{
    QString encodedPath = url.path(QUrl::FullyEncoded);
    // "/items/x/" names "x", as a path's last component does.
    while (encodedPath.endsWith(QLatin1Char('/')))
        encodedPath.chop(1);
    const QByteArray rawLast = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = utf8.decode(QByteArray::fromPercentEncoding(rawLast));
    if (utf8.hasError())
        name = QString::fromUtf8(rawLast);
    return safeFileName(name);
}

QString safeFileName(const QString &raw)
{
    QString name;
    name.reserve(raw.size());
    for (const QChar c : raw)
        name += isUnsafeNameCharacter(c) ? QLatin1Char('_') : c;
    // A leading dot hides the file from the listing and from file managers.
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    name.remove(0, dots);
    if (name.isEmpty())
        name = kFallbackFileName;
    return name;
}

QString numberedFileName(const QString &name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    return stem + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + extension;
}

qsizetype fileNameMaxBytes(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : kDefaultFileNameMaxBytes;
}

QString fitFileName(const QString &name, qsizetype maxBytes)
{
    if (encodedSize(name) <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (encodedSize(extension) > kMaxKeptExtensionBytes || encodedSize(extension) >= maxBytes)
        extension.clear();
    const QString stem = name.left(name.size() - extension.size());
    const qsizetype budget = maxBytes - encodedSize(extension);

    // Cut between characters as people see them, never inside one.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, stem);
    qsizetype cut = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next > 0 && encodedSize(stem.left(next)) <= budget;
         next = boundaries.toNextBoundary())
        cut = next;
    QString shortened = stem.left(cut);
    while (shortened.endsWith(QLatin1Char(' ')))
        shortened.chop(1);
    if (shortened.isEmpty())
        shortened = QStringLiteral("download").left(std::max<qsizetype>(budget, 1));
    return shortened + extension;
}

QByteArray Validators::ifRange() const
{
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return lastModified;
}

bool sameVersion(const Validators &stored, const Validators &answer)
{
    return (stored.etag.isEmpty() || answer.etag == stored.etag)
        && (stored.lastModified.isEmpty() || answer.lastModified == stored.lastModified);
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray spec = text.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash < dash)
        return std::nullopt;
    const QByteArray first = spec.left(dash);
    const QByteArray last = spec.mid(dash + 1, slash - dash - 1);
    const QByteArray total = spec.mid(slash + 1);
    if (!allDigits(first) || !allDigits(last) || (total != "*" && !allDigits(total)))
        return std::nullopt;
    bool okFirst = false, okLast = false, okTotal = true;
    ContentRange range;
    range.first = first.toLongLong(&okFirst);
    range.last = last.toLongLong(&okLast);
    if (total != "*")
        range.total = total.toLongLong(&okTotal);
    if (!okFirst || !okLast || !okTotal || range.last < range.first || (range.total && range.last >= *range.total))
        return std::nullopt;
    return range;
}

struct DownloadManager::Transfer {
    QUuid id;
    QPointer<QNetworkReply> reply;
    QFile file;
    qint64 base = 0;          // bytes of the partial file this reply continues
    qint64 written = 0;       // bytes of this reply's body written after them
    bool rangeRequested = false;
    bool headersChecked = false;
    Validators validators;    // of the version the partial file holds
    std::optional<qint64> promised;  // size of the whole file once this body is in
    std::optional<qint64> partEnd;   // a 206 body ends here (base + its range's length)
    QElapsedTimer sinceProgress;
    bool progressPending = false;  // a held-back figure is due at the interval's end
};

DownloadManager::DownloadManager(SettingsStore *settings, QObject *parent, FileLock lock)
    : QObject(parent), m_settings(settings), m_lock(std::move(lock)), m_network(new QNetworkAccessManager(this))
{
    // Downloads go straight to disk; nothing of them belongs in the URL cache.
    m_network->setCache(nullptr);
    removeStalePartials();
    refreshSaved();
}

DownloadManager::~DownloadManager()
{
    for (const DownloadTask &task : std::as_const(m_tasks)) {
        stopTransfer(task.id);
        QFile::remove(partialPath(task));
        releasePartial(task.id);
    }
}

bool DownloadManager::holdPartial(const DownloadTask &task)
{
    if (m_partialLocks.count(task.id))
        return true;
    const QString locked = partialPath(task);
    const QString unlocked =
        locked.left(locked.size() - kPartialSuffix.size()) + kUnlockedMark + kPartialSuffix;
    auto [fd, path] = lockPartial(locked, unlocked, m_lock);
    if (fd < 0)
        return false;
    m_partialLocks[task.id] = {fd, std::move(path)};
    return true;
}

void DownloadManager::releasePartial(QUuid id)
{
    const auto it = m_partialLocks.find(id);
    if (it == m_partialLocks.end())
        return;
    ::close(it->second.fd);
    m_partialLocks.erase(it);
}

std::optional<DownloadTask> DownloadManager::task(const QUuid &id) const
{
    for (const DownloadTask &t : m_tasks) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

DownloadTask *DownloadManager::row(const QUuid &id)
{
    for (DownloadTask &t : m_tasks) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

QString DownloadManager::partialPath(const DownloadTask &task) const
{
    if (const auto held = m_partialLocks.find(task.id); held != m_partialLocks.end())
        return held->second.path;
    const QFileInfo dest(task.destPath());
    return dest.dir().filePath(kPartialPrefix + task.id.toString(QUuid::WithoutBraces) + kPartialSuffix);
}

bool DownloadManager::isTaken(const QString &candidate) const
{
    if (existsAt(candidate))
        return true;
    return std::any_of(m_tasks.begin(), m_tasks.end(), [&](const DownloadTask &t) {
        return t.destPath() == candidate && t.state.kind != DownloadTask::State::finished;
    });
}

std::optional<QString> DownloadManager::start(const QString &title, const QUrl &url,
                                              std::optional<qint64> expectedSize)
{
    const QString folder = QDir::cleanPath(QFileInfo(m_settings->downloadsPath()).absoluteFilePath());
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error && !QFileInfo(folder).isDir())
        return QStringLiteral("Cannot create downloads folder: ") + QString::fromLocal8Bit(error.message().c_str());

    const auto needed = [](qint64 size) {
        return size > std::numeric_limits<qint64>::max() - kFreeSpaceMargin ? std::numeric_limits<qint64>::max()
                                                                            : size + kFreeSpaceMargin;
    };
    if (expectedSize && CacheManager::freeSpace(folder) < needed(*expectedSize))
        return QStringLiteral("Not enough free disk space for ") + Fmt::bytes(*expectedSize) + QLatin1Char('.');

    // A name the file system refuses would fail only at the final rename,
    // after the whole transfer: it is shortened now, with room for a number.
    const qsizetype nameMax = fileNameMaxBytes(folder);
    const QString name = fitFileName(downloadFileName(url), nameMax);
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    for (int n = 1; isTaken(candidate); ++n) {
        const qsizetype numberBytes = encodedSize(numberedFileName(name, n)) - encodedSize(name);
        candidate = dir.filePath(numberedFileName(fitFileName(name, nameMax - numberBytes), n));
    }

    DownloadTask task;
    task.id = QUuid::createUuid();
    task.title = title;
    task.url = url;
    task.dest = QUrl::fromLocalFile(candidate);
    task.expected = expectedSize.value_or(0);
    task.state = {DownloadTask::State::downloading, {}};
    if (expectedSize && *expectedSize >= 1)
        m_givenSizes.insert(task.id, *expectedSize);
    m_tasks.prepend(task);
    emit tasksChanged();
    launch(task.id, std::nullopt);
    return std::nullopt;
}

void DownloadManager::launch(QUuid id, std::optional<ResumeData> resumeData)
{
    DownloadTask *task = row(id);
    if (!task || m_transfers.count(id))
        return;
    setRowState(id, {DownloadTask::State::downloading, {}});

    const QString scheme = task->url.scheme().toLower();
    if (!task->url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failRow(id, UrlError(UrlError::Code::unsupportedURL).description());
        return;
    }

    if (!holdPartial(*task)) {
        failRow(id, writeErrorText(errno));
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->id = id;
    transfer->file.setFileName(partialPath(*task));
    const qint64 have = QFileInfo(transfer->file.fileName()).size();
    const bool continuePartial = resumeData && !resumeData->validators.ifRange().isEmpty() && have > 0;
    // Unbuffered, and always appending: the body goes out through the file's
    // descriptor, each write's own error seen where it happens, and a file
    // cut back to zero takes the next bytes at its start.
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || (!continuePartial && !transfer->file.resize(0))) {
        failRow(id, transfer->file.error() == QFileDevice::ResourceError
                        ? kDiskFullText
                        : kWriteErrorPrefix + transfer->file.errorString());
        return;
    }
    if (continuePartial) {
        transfer->base = have;
        transfer->validators = resumeData->validators;
    }
    task->received = transfer->base;
    Transfer &ref = *transfer;
    m_transfers[id] = std::move(transfer);
    sendRequest(ref, continuePartial);
}

void DownloadManager::sendRequest(Transfer &transfer, bool continuePartial)
{
    const DownloadTask *task = row(transfer.id);
    QNetworkRequest request(task->url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(kIdleTimeout.count()));
    transfer.rangeRequested = continuePartial;
    transfer.headersChecked = false;
    transfer.written = 0;
    transfer.promised.reset();
    transfer.partEnd.reset();
    if (continuePartial) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer.base) + '-');
        request.setRawHeader("If-Range", transfer.validators.ifRange());
    }

    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    transfer.reply = reply;
    transfer.sinceProgress.start();
    const QUuid id = transfer.id;
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { onReadyRead(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
}

// Decides what the answer means for the partial file. Returns false when the
// transfer was ended or replaced here.
bool DownloadManager::checkHeaders(Transfer &transfer)
{
    if (transfer.headersChecked)
        return true;
    transfer.headersChecked = true;
    QNetworkReply &reply = *transfer.reply;
    const QVariant statusValue = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : kHttpOk;

    if (transfer.rangeRequested && status == kHttpRangeNotSatisfiable) {
        restartFromZero(transfer);
        return false;
    }
    if (!isHttpSuccess(status)) {
        failRow(transfer.id, QStringLiteral("HTTP %1").arg(status));
        return false;
    }

    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong();
    DownloadTask *task = row(transfer.id);
    const auto range = status == kHttpPartialContent ? parseContentRange(reply.rawHeader("Content-Range"))
                                                     : std::nullopt;
    if (status == kHttpPartialContent && !transfer.rangeRequested) {
        // Nothing was asked for: only a part that is the whole file will do.
        if (!range || range->first != 0 || !range->total || *range->total != range->last + 1) {
            failRow(transfer.id, UrlError(UrlError::Code::badServerResponse).description());
            return false;
        }
        transfer.promised = range->total;
    } else if (status == kHttpPartialContent) {
        if (!range || range->first != transfer.base || !sameVersion(transfer.validators, validatorsOf(reply))) {
            restartFromZero(transfer);
            return false;
        }
        // A length that is not the range's is an answer that does not
        // know what it sends.
        const qint64 partLength = range->last - range->first + 1;
        const std::optional<qint64> sent = plainContentLength(reply);
        if (sent && *sent != partLength) {
            restartFromZero(transfer);
            return false;
        }
        transfer.promised = range->total.value_or(range->last + 1);
        transfer.partEnd = range->last + 1;
        if (task && range->total && *range->total >= 1)
            task->expected = *range->total;
        else if (task && length >= 1)
            task->expected = transfer.base + length;
        return true;
    }

    // A whole body: the server ignored the range or holds another version
    // now. The partial file starts again from zero with this answer.
    if (transfer.base > 0 || transfer.file.size() > 0)
        transfer.file.resize(0);
    transfer.base = 0;
    transfer.written = 0;
    transfer.rangeRequested = false;
    transfer.validators = validatorsOf(reply);
    transfer.partEnd = status == kHttpPartialContent ? transfer.promised : std::nullopt;
    if (status != kHttpPartialContent) {
        // A body without a length ends when the connection does, which is
        // also how a cut one ends: the size given at the start decides.
        transfer.promised = plainContentLength(reply);
        if (!transfer.promised && m_givenSizes.contains(transfer.id))
            transfer.promised = m_givenSizes.value(transfer.id);
    }
    if (task && length >= 1)
        task->expected = length;
    return true;
}

void DownloadManager::restartFromZero(Transfer &transfer)
{
    if (QNetworkReply *old = transfer.reply) {
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    transfer.file.resize(0);
    transfer.base = 0;
    transfer.validators = {};
    if (DownloadTask *task = row(transfer.id))
        task->received = 0;
    sendRequest(transfer, false);
}

DownloadManager::Transfer *DownloadManager::acceptedTransfer(QUuid id)
{
    auto it = m_transfers.find(id);
    if (it == m_transfers.end() || !it->second->reply)
        return nullptr;
    Transfer &transfer = *it->second;
    return checkHeaders(transfer) ? &transfer : nullptr;
}

void DownloadManager::onReadyRead(QUuid id)
{
    Transfer *transfer = acceptedTransfer(id);
    if (transfer && writeBody(*transfer))
        publishProgress(*transfer, false);
}

bool DownloadManager::writeBody(Transfer &transfer)
{
    const QByteArray data = transfer.reply->readAll();
    // A part that runs on past its range would put other bytes after the
    // ones promised: nothing of it can be trusted.
    if (transfer.partEnd && transfer.base + transfer.written + data.size() > *transfer.partEnd) {
        failRow(transfer.id, UrlError(UrlError::Code::badServerResponse).description());
        return false;
    }
    if (const int error = appendAll(transfer.file.handle(), data.constData(), data.size())) {
        failRow(transfer.id, writeErrorText(error));
        return false;
    }
    transfer.written += data.size();
    return true;
}

void DownloadManager::publishProgress(Transfer &transfer, bool force)
{
    DownloadTask *task = row(transfer.id);
    if (!task)
        return;
    task->received = transfer.base + transfer.written;
    if (force || transfer.sinceProgress.hasExpired(kProgressInterval.count())) {
        transfer.sinceProgress.restart();
        transfer.progressPending = false;
        emit tasksChanged();
        return;
    }
    // A figure held back must still come out when the bytes stop (a server
    // that stalls, a slow last chunk): the list would show an old count.
    if (transfer.progressPending)
        return;
    transfer.progressPending = true;
    const auto remaining = std::max<qint64>(0, kProgressInterval.count() - transfer.sinceProgress.elapsed());
    QTimer::singleShot(std::chrono::milliseconds(remaining), this, [this, id = transfer.id] {
        const auto it = m_transfers.find(id);
        if (it != m_transfers.end() && it->second->progressPending)
            publishProgress(*it->second, true);
    });
}

void DownloadManager::onFinished(QUuid id)
{
    Transfer *accepted = acceptedTransfer(id);
    if (!accepted)
        return;
    Transfer &transfer = *accepted;
    QNetworkReply *reply = transfer.reply;
    if (!writeBody(transfer))
        return;
    if (reply->error() != QNetworkReply::NoError) {
        // A transfer cut off on the way keeps what arrived: the row waits,
        // paused, for a Resume that asks for the rest.
        if (isCutOff(reply->error()) && keepForResume(transfer))
            return;
        // Our own aborts never get here (they disconnect first), so a
        // cancellation is the idle time-out.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
        failRow(id, UrlError(urlErrorCode(reply->error(), timedOut)).description());
        return;
    }

    publishProgress(transfer, false);
    if (transfer.promised && transfer.base + transfer.written < *transfer.promised) {
        failIncomplete(transfer, *transfer.promised);
        return;
    }
    const bool flushed = transfer.file.flush();
    transfer.file.close();
    const QString partial = transfer.file.fileName();
    DownloadTask *task = row(id);
    const QString dest = task ? task->destPath() : QString();
    stopTransfer(id);

    // rename() replaces the destination in one step, so the old file is
    // there until the new one is complete.
    errno = 0;
    const bool moved = flushed && !dest.isEmpty()
        && std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(dest).constData()) == 0;
    if (!moved) {
        const int error = errno;
        const QString reason = !flushed        ? QStringLiteral("the download could not be written")
            : isDiskFull(error)                ? kDiskFullReason
                                               : QString::fromLocal8Bit(std::strerror(error));
        QFile::remove(partial);
        releasePartial(id);
        if (task)
            failRow(id, QStringLiteral("Cannot save “%1”: %2").arg(QFileInfo(dest).fileName(), reason));
        return;
    }
    releasePartial(id);
    if (task) {
        task->received = task->expected;
        task->state = {DownloadTask::State::finished, {}};
        emit tasksChanged();
    }
    refreshSaved();
}

void DownloadManager::failIncomplete(Transfer &transfer, qint64 promised)
{
    if (keepForResume(transfer))
        return;
    // Without a validator the rest could not be asked for safely: the
    // resume starts again from the beginning.
    const qint64 have = transfer.base + transfer.written;
    failRow(transfer.id,
            QStringLiteral("Download incomplete (%1 of %2)").arg(Fmt::bytes(have), Fmt::bytes(promised)));
}

bool DownloadManager::keepForResume(Transfer &transfer)
{
    const QUuid id = transfer.id;
    const Validators validators = transfer.validators;
    if (validators.ifRange().isEmpty() || transfer.base + transfer.written <= 0)
        return false;
    publishProgress(transfer, false);
    stopTransfer(id);
    m_resumeData.insert(id, ResumeData{validators});
    setRowState(id, {DownloadTask::State::paused, {}});
    return true;
}

void DownloadManager::forgetRow(const DownloadTask &task)
{
    stopTransfer(task.id);
    m_resumeData.remove(task.id);
    m_givenSizes.remove(task.id);
    QFile::remove(partialPath(task));
    releasePartial(task.id);
}

void DownloadManager::stopTransfer(QUuid id)
{
    auto it = m_transfers.find(id);
    if (it == m_transfers.end())
        return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    m_transfers.erase(it);
    if (QNetworkReply *reply = transfer->reply) {
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    if (transfer->file.isOpen()) {
        transfer->file.flush();
        transfer->file.close();
    }
}

void DownloadManager::failRow(QUuid id, const QString &message)
{
    stopTransfer(id);
    m_resumeData.remove(id);
    if (const DownloadTask *task = row(id))
        QFile::remove(partialPath(*task));
    releasePartial(id);
    setRowState(id, DownloadTask::State::failedWith(message));
}

void DownloadManager::setRowState(QUuid id, DownloadTask::State state)
{
    if (DownloadTask *task = row(id)) {
        task->state = std::move(state);
        emit tasksChanged();
    }
}

void DownloadManager::pause(const QUuid &id)
{
    auto it = m_transfers.find(id);
    if (it == m_transfers.end())
        return;
    const Validators validators = it->second->validators;
    stopTransfer(id);
    const DownloadTask *task = row(id);
    if (task && !validators.ifRange().isEmpty() && QFileInfo(partialPath(*task)).size() > 0)
        m_resumeData.insert(id, ResumeData{validators});
    else
        m_resumeData.remove(id);
    setRowState(id, {DownloadTask::State::paused, {}});
}

void DownloadManager::resume(const QUuid &id)
{
    if (m_transfers.count(id) || !row(id))
        return;
    std::optional<ResumeData> data;
    if (m_resumeData.contains(id))
        data = m_resumeData.take(id);
    launch(id, data);
}

void DownloadManager::cancel(const QUuid &id)
{
    if (const DownloadTask *task = row(id))
        forgetRow(*task);
    const qsizetype removed = m_tasks.removeIf([&](const DownloadTask &t) { return t.id == id; });
    if (removed > 0)
        emit tasksChanged();
}

void DownloadManager::clearFinished()
{
    const qsizetype removed = m_tasks.removeIf([this](const DownloadTask &t) {
        const bool done = t.state.kind == DownloadTask::State::finished || t.state.kind == DownloadTask::State::failed;
        if (done)
            forgetRow(t); // an incomplete download keeps its partial file until here
        return done;
    });
    if (removed > 0)
        emit tasksChanged();
}

std::optional<QUuid> partialFileOwner(const QString &fileName)
{
    if (!fileName.startsWith(kPartialPrefix) || !fileName.endsWith(kPartialSuffix))
        return std::nullopt;
    const QString text = fileName.mid(kPartialPrefix.size(),
                                      fileName.size() - kPartialPrefix.size() - kPartialSuffix.size());
    const QUuid id = QUuid::fromString(text);
    // Only the form this program writes: another file that merely looks
    // alike is not its own.
    if (id.isNull() || id.toString(QUuid::WithoutBraces) != text)
        return std::nullopt;
    return id;
}

void DownloadManager::removeStalePartials()
{
    const QString folder = m_settings->downloadsPath();
    runDetached(
        this,
        [folder] {
            QList<QPair<QUuid, QString>> found;
            const QFileInfoList entries =
                QDir(folder).entryInfoList({kPartialPrefix + u'*' + kPartialSuffix}, QDir::Files | QDir::Hidden);
            for (const QFileInfo &info : entries) {
                const std::optional<QUuid> owner = partialFileOwner(info.fileName());
                if (owner && !info.isSymLink())
                    found.append({*owner, info.absoluteFilePath()});
            }
            return found;
        },
        [this](const QList<QPair<QUuid, QString>> &found) {
            // Rows live in memory only: a partial file whose row is not here
            // and whose lock nobody holds was left by a run that ended
            // without its clean-up. One locked is another program's download.
            for (const auto &[owner, path] : found) {
                if (!row(owner))
                    removeUnownedPartial(path, m_lock);
            }
        });
}

void DownloadManager::refreshSaved()
{
    const QString folder = m_settings->downloadsPath();
    const quint64 seq = ++m_listSeq;
    runDetached(
        this,
        [folder] {
            QList<SavedFile> files;
            const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo &info : entries) {
                if (!kVideoExtensions.contains(info.suffix().toLower()))
                    continue;
                SavedFile file;
                file.url = QUrl::fromLocalFile(info.absoluteFilePath());
                file.size = std::max<qint64>(0, info.size());
                const QDateTime born = info.birthTime();
                file.added = born.isValid() ? born : distantPast();
                files.append(file);
            }
            std::stable_sort(files.begin(), files.end(),
                             [](const SavedFile &a, const SavedFile &b) { return a.added > b.added; });
            return files;
        },
        [this, seq](QList<SavedFile> files) {
            if (seq != m_listSeq)
                return;
            m_saved = std::move(files);
            emit savedChanged();
        });
}

} // namespace varmel
