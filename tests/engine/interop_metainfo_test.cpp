// Torrents and magnet links made or read by real BitTorrent software
// (transmission-cli and libtorrent) against this engine's readers.

#include "engine/magnet.h"
#include "engine/sha1.h"
#include "engine/info_dict.h"
#include "engine/torrent_info.h"
#include "support/processes.h"
#include "support/required_tools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

using namespace varmel;
using namespace varmel::test;

namespace {

QString ltTool() { return QStringLiteral(VARMEL_TEST_DATA_DIR "/lt_tool.py"); }

bool toolsPresent()
{
    static const bool present = haveLibtorrentPython() && runTool("transmission-create", {"--help"}).ok();
    return present;
}

void writeRandom(const QString &path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QJsonObject jsonOf(const ToolRun &r)
{
    return QJsonDocument::fromJson(r.out).object();
}

} // namespace

struct MadeTorrent
{
    const char *tool;  // "transmission" or "libtorrent"
    const char *layout; // "single" or "multi"
    int pieceKiB;
};

void PrintTo(const MadeTorrent &c, std::ostream *os)
{
    *os << c.tool << " " << c.layout << " " << c.pieceKiB << " KiB";
}

class InteropMetainfo : public ::testing::TestWithParam<MadeTorrent>
{
protected:
    void SetUp() override
    {
        VARMEL_NEED(toolsPresent(), "transmission-cli or python3-libtorrent");
        ASSERT_TRUE(m_dir.isValid());
        // Odd sizes so that the last piece is short and files straddle pieces.
        writeRandom(m_dir.filePath("single/Film.2019.mkv"), 100'001);
        writeRandom(m_dir.filePath("multi/TestFilm/movie.mp4"), 70'003);
        writeRandom(m_dir.filePath("multi/TestFilm/Subs/movie.en.srt"), 1'234);
        writeRandom(m_dir.filePath("multi/TestFilm/extra/deeper/clip.mkv"), 33'333);
    }

    QString source() const
    {
        const MadeTorrent &c = GetParam();
        return m_dir.filePath(QString::fromLatin1(c.layout) == "single" ? "single/Film.2019.mkv" : "multi/TestFilm");
    }

    QString make()
    {
        const MadeTorrent &c = GetParam();
        const QString out = m_dir.filePath("made.torrent");
        const QStringList trackers{"http://127.0.0.1:9/announce", "udp://127.0.0.1:9/announce"};
        ToolRun r;
        if (QString::fromLatin1(c.tool) == "transmission") {
            QStringList args{"-o", out, "-s", QString::number(c.pieceKiB)};
            for (const QString &t : trackers)
                args << "-t" << t;
            r = runTool("transmission-create", args << source());
        } else {
            r = runTool(kDebianPython, QStringList{ltTool(), "create", out, source(), QString::number(c.pieceKiB * 1024)}
                                 + trackers);
        }
        EXPECT_TRUE(r.ok()) << c.tool;
        return out;
    }

    QTemporaryDir m_dir;
};

TEST_P(InteropMetainfo, ReadersAgreeWithLibtorrentAndTransmission)
{
    const QString path = make();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    const QJsonObject ref = jsonOf(runTool(kDebianPython, {ltTool(), "dump", path}));
    ASSERT_FALSE(ref.isEmpty());
    const ToolRun shown = runTool("transmission-show", {path});
    ASSERT_TRUE(shown.ok());
    const QString showText = QString::fromUtf8(shown.out);
    EXPECT_TRUE(showText.contains("Hash: " + ref["hash"].toString())) << showText.toStdString();
    EXPECT_TRUE(showText.contains("Name: " + ref["name"].toString()));

    QList<TorrentFileEntry> refFiles;
    for (const QJsonValue &v : ref["files"].toArray())
        refFiles.append({v.toArray()[0].toString(), qint64(v.toArray()[1].toDouble())});
    QStringList refTrackers;
    for (const QJsonValue &v : ref["trackers"].toArray())
        refTrackers.append(v.toString());

    const TorrentInfo info = TorrentMetadata::parseTorrent(bytes);
    EXPECT_EQ(info.infoHash, ref["hash"].toString());
    EXPECT_EQ(info.name, ref["name"].toString());
    EXPECT_EQ(info.files, refFiles);
    EXPECT_EQ(info.totalSize(), qint64(ref["total"].toDouble()));
    QStringList sorted = refTrackers;
    sorted.sort();
    EXPECT_EQ(info.trackers, sorted);

    const std::optional<ParsedTorrentFile> parsed = TorrentMeta::parseTorrentFile(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(QString::fromLatin1(parsed->hash.toHex()), ref["hash"].toString());
    EXPECT_EQ(parsed->meta.name, ref["name"].toString());
    EXPECT_EQ(parsed->meta.files, refFiles);
    EXPECT_EQ(parsed->meta.pieceLength, ref["pieceLength"].toInt());
    EXPECT_EQ(parsed->meta.pieceCount(), ref["pieces"].toInt());
    EXPECT_EQ(parsed->meta.total, qint64(ref["total"].toDouble()));
    QStringList engineTrackers = parsed->trackers; // "announce" may repeat the first tier
    engineTrackers.removeDuplicates();
    EXPECT_EQ(engineTrackers, refTrackers);

    // The payload laid out by the offsets verifies piece by piece.
    QByteArray payload;
    const QString root = QFileInfo(source()).absolutePath();
    for (qsizetype i = 0; i < parsed->meta.files.size(); ++i) {
        EXPECT_EQ(parsed->meta.offsets[i], payload.size());
        QFile part(root + "/" + parsed->meta.files[i].path);
        ASSERT_TRUE(part.open(QIODevice::ReadOnly)) << part.fileName().toStdString();
        payload += part.readAll();
    }
    for (qint64 p = 0; p < parsed->meta.pieceCount(); ++p) {
        const QByteArrayView piece =
            QByteArrayView(payload).sliced(p * parsed->meta.pieceLength, parsed->meta.pieceSize(p));
        EXPECT_EQ(sha1(piece), parsed->meta.hashes[p]) << "piece " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, InteropMetainfo,
                         ::testing::Values(MadeTorrent{"transmission", "single", 16},
                                           MadeTorrent{"transmission", "multi", 32},
                                           MadeTorrent{"transmission", "single", 1024},
                                           MadeTorrent{"libtorrent", "single", 16},
                                           MadeTorrent{"libtorrent", "multi", 64},
                                           // A piece length that is no power of two.
                                           MadeTorrent{"libtorrent", "multi", 48}));

TEST(InteropMagnet, LibtorrentReadsMakeMagnet)
{
    VARMEL_NEED(toolsPresent(), "transmission-cli or python3-libtorrent");
    const QByteArray saved = qgetenv("VARMEL_NO_PUBLIC_TRACKERS");
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", "0", 1); // only strings here: nothing is contacted
    const QString hash = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
    const QString name = QString::fromUtf8("Film (2019) [1080p] – é & co.mkv");
    const std::optional<QUrl> url = makeMagnet(hash, name);
    const QStringList trackers = publicTrackers();
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", saved.constData(), 1);
    ASSERT_TRUE(url);

    const QJsonObject parsed = jsonOf(runTool(kDebianPython, {ltTool(), "magnet", url->toString(QUrl::FullyEncoded)}));
    EXPECT_EQ(parsed["hash"].toString(), hash);
    EXPECT_EQ(parsed["name"].toString(), name);
    QStringList ltTrackers;
    for (const QJsonValue &v : parsed["trackers"].toArray())
        ltTrackers.append(v.toString());
    EXPECT_EQ(ltTrackers, trackers);
}

TEST(InteropMagnet, TransmissionMagnetReadsBack)
{
    VARMEL_NEED(toolsPresent(), "transmission-cli or python3-libtorrent");
    QTemporaryDir dir;
    writeRandom(dir.filePath("Clip.mkv"), 5'000);
    const QString torrent = dir.filePath("clip.torrent");
    ASSERT_TRUE(runTool("transmission-create", {"-o", torrent, "-t", "udp://127.0.0.1:9/announce", dir.filePath("Clip.mkv")}).ok());
    const ToolRun magnet = runTool("transmission-show", {"-m", torrent});
    ASSERT_TRUE(magnet.ok());
    QFile f(torrent);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const TorrentInfo fromFile = TorrentMetadata::parseTorrent(f.readAll());
    const std::optional<TorrentInfo> fromLink = TorrentMetadata::parseMagnet(QString::fromUtf8(magnet.out));
    ASSERT_TRUE(fromLink);
    EXPECT_EQ(fromLink->infoHash, fromFile.infoHash);
    EXPECT_EQ(fromLink->name, "Clip.mkv");
    EXPECT_EQ(fromLink->trackers, QStringList{"udp://127.0.0.1:9/announce"});
}
