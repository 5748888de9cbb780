#pragma once

#include <QByteArray>
#include <QString>

namespace varmel::test {

// A magnet link's info hash and a minimal valid .torrent (one 5-byte file),
// shared by the tests that open links and files in the inspector.
inline const QString kSampleInfoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
inline const QByteArray kSampleTorrent = "d8:announce20:http://127.0.0.1:1/a4:infod6:lengthi5e4:name5:a.mp4"
                                         "12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";

} // namespace varmel::test
