#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace varmel {

// The user's files: what they watched, the stream data and the cache are
// theirs alone (folders 0700, files 0600), and the files kept whole
// (history, saved torrents, extracted subtitles) are read and written whole. Writes go to a temporary file renamed over the old
// one only after every byte has reached the disk, so a full disk or a file
// size limit leaves the old file as it was instead of an empty or cut one.
// Reads take regular files only and never more than a cap, so a FIFO or a
// device in a file's place cannot hang the caller and a huge file cannot
// exhaust memory.

// The largest stored file of the user's that is read whole (history,
// settings); anything bigger is no file this program wrote.
inline constexpr qint64 kMaxStoredFileBytes = 8 * 1024 * 1024;

// Modes of the files and folders only their owner may read.
inline constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr unsigned kOwnerOnlyFileMode = 0600;
inline constexpr unsigned kOwnerOnlyFolderMode = 0700;

// Makes the folder with its missing parents, each new one owner-only. The
// folder itself, when it already exists and is the user's, is narrowed to
// owner-only too (it is one of the program's own folders: never pass a
// folder the user chose). True when the folder exists afterwards.
bool makePrivateFolder(const QString &path);

struct WholeFileWrite
{
    bool ok = false;
    QString error; // why it failed, for the log; empty on success
};

// Writes `bytes` as the whole content of `path`, atomically. With
// `permissions`, the file gets exactly those (else a new file gets the
// default mode and an old one keeps its own). Creates no folders.
WholeFileWrite writeWholeFile(const QString &path, const QByteArray &bytes,
                              std::optional<QFileDevice::Permissions> permissions = std::nullopt);

enum class WholeFileStatus {
    read,       // bytes hold the whole file
    missing,    // no such file
    notRegular, // a folder, FIFO, socket or device
    tooLarge,   // more than the cap
    denied,     // no permission to read it
    unreadable, // any other failure to open or read it
};

struct WholeFileRead
{
    WholeFileStatus status = WholeFileStatus::missing;
    QByteArray bytes;
};

// Reads a regular file of at most `maxBytes` (symbolic links to one are
// followed). Never blocks on a FIFO.
WholeFileRead readWholeFile(const QString &path, qint64 maxBytes = kMaxStoredFileBytes);

// What is at `path` cannot be one of our files: something other than a
// regular file, or a file above the cap. False when nothing is there.
bool isForeignFile(const QString &path, qint64 maxBytes = kMaxStoredFileBytes);

} // namespace varmel
