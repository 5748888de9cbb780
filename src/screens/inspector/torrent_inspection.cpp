#include "screens/inspector/torrent_inspection.h"

#include "providers/shown_text.h"
#include "screens/error_text.h"
#include "storage/cache_manager.h"
#include "storage/private_files.h"
#include "storage/torrent_fetch.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace varmel {

namespace {

// Cuts UTF-8 text to at most `maxBytes` without splitting a character.
QString truncateUtf8(const QString &text, qsizetype maxBytes)
{
    QString out;
    qsizetype bytes = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const QString cluster = text.mid(from, finder.position() - from);
        const qsizetype size = cluster.toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        out += cluster;
        bytes += size;
        from = finder.position();
    }
    return out;
}

struct FileRead {
    QByteArray bytes;
    std::optional<QString> error;
};

// Reads a whole regular file of at most `maxBytes`; any thread.
FileRead readCapped(const QString &path, qint64 maxBytes)
{
    WholeFileRead read = readWholeFile(path, maxBytes);
    if (read.status == WholeFileStatus::read)
        return {std::move(read.bytes), std::nullopt};
    return {{}, fileReadErrorText(read.status)};
}

struct ParsedTorrent {
    std::optional<TorrentInfo> info;
    QString error;
};

ParsedTorrent parseTorrentBytes(const QByteArray &bytes)
{
    try {
        return {TorrentMetadata::parseTorrent(bytes), {}};
    } catch (...) {
        return {std::nullopt, errorText(std::current_exception())};
    }
}

} // namespace

TorrentInspection::TorrentInspection(CacheManager *cache, QObject *parent) : QObject(parent), m_cache(cache) {}

QString TorrentInspection::name() const
{
    return m_current ? ShownText::cut(m_current->name) : QString();
}

void TorrentInspection::setCurrent(const std::optional<TorrentInfo> &info)
{
    // Torrent descriptions have no equality: every assignment publishes.
    m_current = info;
    emit changed();
}

void TorrentInspection::inspectMagnet(const QString &text)
{
    if (std::optional<TorrentInfo> info = TorrentMetadata::parseMagnet(text))
        setCurrent(*info);
    else
        emit noticeRaised(kBadMagnetNotice);
}

QString TorrentInspection::torrentSaveName(const QUrl &url, const QString &folder, const QByteArray &bytes)
{
    // The last component of the path as sent, decoded on its own, so an
    // encoded "/" inside it stays inside the name.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString component = QUrl::fromPercentEncoding(encodedPath.section(u'/', -1).toUtf8());
    QString base = component;
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot > 0)
        base.truncate(dot);
    base.replace(u'/', u'_');
    base.replace(QChar(0), u'_');
    base = truncateUtf8(base, kMaxTorrentBaseNameBytes);
    if (base.isEmpty())
        base = QStringLiteral("torrent");

    const QDir dir(folder);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString name = (n == 1 ? base : QStringLiteral("%1 %2").arg(base).arg(n)) + QStringLiteral(".torrent");
        QFile existing(dir.filePath(name));
        if (!existing.exists())
            return name;
        // The same torrent again: keep the one copy.
        if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
            return name;
    }
    return QStringLiteral("%1 %2.torrent").arg(base, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QCoro::Task<> TorrentInspection::inspectTorrentURL(QUrl url)
{
    QPointer<TorrentInspection> self(this);
    FetchedTorrent fetched;
    try {
        fetched = co_await fetchTorrentFile(url);
    } catch (...) {
        const QString message = kTorrentReadFailedPrefix + errorText(std::current_exception());
        if (self)
            emit noticeRaised(message);
        co_return;
    }
    if (!self)
        co_return;
    // An indexer that only knows the hash redirects to a magnet link.
    if (fetched.magnet) {
        inspectMagnet(fetched.magnet->toString(QUrl::FullyEncoded));
        co_return;
    }

    const QByteArray bytes = fetched.bytes;
    const QString folder = m_cache ? m_cache->torrentDir() : QString();
    // Naming, writing and parsing stay off the GUI thread: a torrent file
    // may be megabytes of bencode.
    struct Saved {
        std::optional<QString> path;
        ParsedTorrent parsed;
    };
    // The future is made in its own statement: GCC 12 destroys the captures
    // of a lambda written inside a co_await expression twice.
    QFuture<Saved> saving = QtConcurrent::run([url, folder, bytes] {
        std::optional<QString> path;
        if (!folder.isEmpty()) {
            const QString saving = QDir(folder).filePath(torrentSaveName(url, folder, bytes));
            // A failed write (a full disk) keeps no cut file; the torrent is
            // still inspected from the bytes in memory, with no file to show.
            const WholeFileWrite written = writeWholeFile(saving, bytes, kOwnerOnlyFile);
            if (written.ok)
                path = saving;
            else
                qWarning("Varmel: the torrent file %s could not be saved: %s", qPrintable(saving),
                         qPrintable(written.error));
        }
        return Saved{path, parseTorrentBytes(bytes)};
    });
    const Saved saved = co_await saving;
    if (!self)
        co_return;
    if (!saved.parsed.info) {
        emit noticeRaised(kTorrentReadFailedPrefix + saved.parsed.error);
        co_return;
    }
    TorrentInfo info = *saved.parsed.info;
    if (saved.path)
        info.fileURL = QUrl::fromLocalFile(*saved.path);
    setCurrent(info);
    if (m_cache)
        m_cache->refresh();
}

QCoro::Task<> TorrentInspection::inspectTorrentFile(QString path)
{
    QPointer<TorrentInspection> self(this);
    QFuture<std::pair<FileRead, ParsedTorrent>> reading = QtConcurrent::run([path] {
        FileRead read = readCapped(path, kMaxTorrentFileBytes);
        ParsedTorrent parsed = read.error ? ParsedTorrent{} : parseTorrentBytes(read.bytes);
        return std::make_pair(read, parsed);
    });
    const auto [read, parsed] = co_await reading;
    if (!self)
        co_return;
    if (read.error) {
        emit noticeRaised(kTorrentReadFailedPrefix + *read.error);
        co_return;
    }
    if (!parsed.info) {
        emit noticeRaised(kTorrentReadFailedPrefix + parsed.error);
        co_return;
    }
    TorrentInfo info = *parsed.info;
    info.fileURL = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    setCurrent(info);
}

void TorrentInspection::fetchTorrent(const QUrl &url)
{
    inspectTorrentURL(url);
}

void TorrentInspection::openTorrentFile(const QUrl &file)
{
    if (file.isLocalFile())
        inspectTorrentFile(file.toLocalFile());
}

} // namespace varmel
