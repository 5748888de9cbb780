#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace varmel::SelfTests {

// A multi-file torrent held in memory, for the loopback seeding peer.
struct TestTorrent
{
    QByteArray infoRaw;  // the bencoded info dictionary, exactly as hashed
    QByteArray infoHash; // SHA-1 of infoRaw, 20 bytes
    qint64 pieceLength = 1;
    QByteArray payload;  // the files back to back

    // Paths are "folder/components..."; the first component is the
    // torrent's folder and is not written. pieceLength must be at least 1.
    static TestTorrent make(const QString &name, const QList<QPair<QString, QByteArray>> &files, qint64 pieceLength);

    qint64 pieceCount() const;
};

// The self-test's film: bytes from Knuth's MMIX linear congruential
// generator, seeded with 42, so every run serves the same payload.
QByteArray lcgBytes(qint64 count);

} // namespace varmel::SelfTests
