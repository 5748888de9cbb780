#pragma once

#include <QByteArray>
#include <QString>

namespace varmel::test {

// A minimal valid .torrent of one 5-byte file named `name`, which names the
// torrent.
inline QByteArray sampleTorrentNamed(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return "d8:announce20:http://127.0.0.1:1/a4:infod6:lengthi5e4:name" + QByteArray::number(utf8.size()) + ':'
        + utf8 + "12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";
}

// A magnet link's info hash and a minimal valid .torrent (one 5-byte file),
// shared by the tests that open links and files in the inspector.
inline const QString kSampleInfoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
inline const QByteArray kSampleTorrent = sampleTorrentNamed(QStringLiteral("a.mp4"));

} // namespace varmel::test
