#pragma once

// Real BitTorrent programs on 127.0.0.1 for interop tests: a generated
// torrent written to disk, child processes killed when the test ends.

#include "peer_fixtures.h"
#include "support/processes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace varmel::test {

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

inline QString scriptPath(const char *name)
{
    return QStringLiteral(VARMEL_SOURCE_DIR "/tests/engine/scripts/") + QString::fromLatin1(name);
}

// A multi-file torrent on disk: "Film/movie.mkv" (a few MiB), "Film/Sample/
// sample.mkv" and "Film/movie.en.srt", and its .torrent file.
struct InteropTorrent
{
    QTemporaryDir dir;
    TestTorrent torrent;
    QByteArray movie;
    QByteArray sample;
    QByteArray subtitle = "1\n00:00:01,000 --> 00:00:03,000\nHello from the test.\n";
    QString dataDir;     // holds "Film/..."
    QString torrentFile;

    InteropTorrent(qint64 movieSize = 3 * 1024 * 1024 + 4321, qint64 pieceLength = 256 * 1024)
    {
        movie = noise(movieSize, 77);
        sample = noise(300000, 78);
        torrent = TestTorrent::make(QStringLiteral("Film"),
                                    {{QStringLiteral("Film/movie.mkv"), movie},
                                     {QStringLiteral("Film/Sample/sample.mkv"), sample},
                                     {QStringLiteral("Film/movie.en.srt"), subtitle}},
                                    pieceLength);
        dataDir = dir.filePath(QStringLiteral("data"));
        write(QStringLiteral("Film/movie.mkv"), movie);
        write(QStringLiteral("Film/Sample/sample.mkv"), sample);
        write(QStringLiteral("Film/movie.en.srt"), subtitle);
        torrentFile = dir.filePath(QStringLiteral("film.torrent"));
        QFile f(torrentFile);
        f.open(QIODevice::WriteOnly);
        f.write("d4:info" + torrent.infoRaw + "e");
    }

private:
    void write(const QString &rel, const QByteArray &bytes)
    {
        const QString path = dataDir + "/" + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

} // namespace varmel::test
