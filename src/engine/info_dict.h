#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace varmel {

// One file of a torrent: its path (torrent name and components joined with
// "/", never holding ".", ".." or empty components) and its size.
struct TorrentFileEntry
{
    QString path;
    qint64 size = 0;
    // A padding file ("attr" holding "p"): zeros that align the next file to
    // a piece. Not a file to the user, but it keeps its index and bytes so
    // that piece maths and peers agree.
    bool padding = false;

    const QString &id() const { return path; }
    friend bool operator==(const TorrentFileEntry &, const TorrentFileEntry &) = default;
};

size_t qHash(const TorrentFileEntry &entry, size_t seed = 0) noexcept;

struct ParsedTorrentFile;

// The engine's metadata of a torrent: what a session downloads by. The
// payload is the files laid back to back in file order; piece p covers the
// payload bytes from p * pieceLength on.
struct TorrentMeta
{
    // Larger pieces than this would not fit the session's block bookkeeping
    // (4,096 blocks of 16 KiB); no real torrent uses them.
    static constexpr qint64 kMaxPieceLength = 64 * 1024 * 1024;

    QString name;
    qint64 pieceLength = 1;
    QList<QByteArray> hashes;     // one 20-byte SHA-1 digest per piece
    QList<TorrentFileEntry> files; // never empty
    QList<qint64> offsets;        // one per file: sum of the sizes before it
    qint64 total = 0;             // sum of all file sizes

    qint64 pieceCount() const { return hashes.size(); }
    // Bytes in piece index: pieceLength except for a shorter last piece;
    // 0 for an index outside the torrent.
    qint64 pieceSize(qint64 index) const;

    // Reads a bencoded info dictionary exactly as it stands in a torrent
    // file (or as assembled from peers). Absent for anything a session could
    // not download.
    static std::optional<TorrentMeta> parse(QByteArrayView infoRaw);

    // Reads a whole torrent file for the engine.
    static std::optional<ParsedTorrentFile> parseTorrentFile(QByteArrayView bytes);
};

// What the engine takes from a whole torrent file.
struct ParsedTorrentFile
{
    QByteArray hash; // 20-byte SHA-1 info hash
    TorrentMeta meta;
    QStringList trackers; // file order, duplicates kept
};

} // namespace varmel
