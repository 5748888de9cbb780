/*
 * Builds an in-memory multi-file torrent. It concatenates the file contents into one payload and
 * hashes each piece with SHA-1. It writes the info dictionary in bencode by hand, with its keys in
 * sorted order, and hashes that exact text for the info hash. lcgBytes yields deterministic
 * content for those files.
 */
#include "selftest/test_torrent.h"

#include "engine/sha1.h"

namespace varmel::SelfTests {

namespace {

constexpr quint64 kLcgSeed = 42;
constexpr quint64 kLcgMultiplier = 6364136223846793005ULL;
constexpr quint64 kLcgIncrement = 1442695040888963407ULL;
constexpr int kLcgOutputShift = 33;

void appendString(QByteArray &out, const QByteArray &text)
{
    out += QByteArray::number(text.size()) + ':' + text;
}

} // namespace

TestTorrent TestTorrent::make(const QString &name, const QList<QPair<QString, QByteArray>> &files, qint64 pieceLength)
{
    TestTorrent torrent;
    torrent.pieceLength = pieceLength;
    for (const auto &file : files)
        torrent.payload += file.second;

    QByteArray hashes;
    // The last piece takes only the bytes left; an empty payload gives an empty pieces string.
    for (qint64 offset = 0; offset < torrent.payload.size(); offset += pieceLength)
        hashes += sha1(QByteArrayView(torrent.payload).sliced(offset, std::min(pieceLength, torrent.payload.size() - offset)));

    QByteArray info = "d5:filesl";
    for (const auto &file : files) {
        info += "d6:lengthi" + QByteArray::number(file.second.size()) + "e4:pathl";
        const QStringList components = file.first.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Starting at 1 skips the folder: "Film/Extras/a.mkv" is written as the path list
        // ["Extras", "a.mkv"].
        for (qsizetype i = 1; i < components.size(); ++i)
            appendString(info, components[i].toUtf8());
        info += "ee";
    }
    info += "e4:name";
    appendString(info, name.toUtf8());
    info += "12:piece lengthi" + QByteArray::number(pieceLength) + "e6:pieces";
    appendString(info, hashes);
    info += 'e';

    torrent.infoRaw = info;
    torrent.infoHash = sha1(info);
    return torrent;
}

qint64 TestTorrent::pieceCount() const
{
    if (pieceLength < 1)
        return 0;
    // Rounds up, so a trailing partial piece counts: 10 bytes at pieceLength 4 give 3 pieces.
    return (payload.size() + pieceLength - 1) / pieceLength;
}

QByteArray lcgBytes(qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    quint64 state = kLcgSeed;
    for (qint64 i = 0; i < count; ++i) {
        state = state * kLcgMultiplier + kLcgIncrement;
        // Keeps bits 33 to 40 of the state, its higher-order bits.
        bytes[i] = char(quint8(state >> kLcgOutputShift));
    }
    return bytes;
}

} // namespace varmel::SelfTests
