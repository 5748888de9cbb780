/*
 * Tests TestTorrent::make, which builds a torrent's bencoded info dictionary from a name, a list
 * of paths with contents and a piece length. It also keeps the concatenated payload and the info
 * hash. The checks cover exact byte layout, an empty file list, path cleanup, that the engine's
 * own parser accepts the result, and the first bytes of the lcgBytes generator.
 */
#include "engine/sha1.h"
#include "engine/info_dict.h"
#include "selftest/test_torrent.h"

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::SelfTests;

namespace {

TEST(TestTorrent, InfoDictionaryBytesInTheirExactOrder)
{
    const QByteArray movie(24, 'm');
    const QByteArray sample(5, 's');
    const TestTorrent torrent = TestTorrent::make(
        QStringLiteral("TestFilm"),
        {{QStringLiteral("TestFilm/movie.mp4"), movie}, {QStringLiteral("TestFilm/Sample/sample.mp4"), sample}}, 16);
    const QByteArray payload = movie + sample;
    // Keys appear in sorted order, and each path drops the leading torrent name. The 29-byte
    // payload in 16-byte pieces gives pieces 16 and 13 bytes long, hence 40 bytes of SHA-1
    // digests.
    const QByteArray expected = "d5:filesld6:lengthi24e4:pathl9:movie.mp4eed6:lengthi5e4:pathl6:Sample10:sample.mp4eee"
                                "4:name8:TestFilm12:piece lengthi16e6:pieces40:"
        + sha1(payload.first(16)) + sha1(payload.sliced(16)) + "e";
    EXPECT_EQ(torrent.infoRaw, expected);
    EXPECT_EQ(torrent.infoHash, sha1(expected));
    EXPECT_EQ(torrent.payload, payload);
    EXPECT_EQ(torrent.pieceCount(), 2);
}

TEST(TestTorrent, EmptyFileListAndPathEdges)
{
    const TestTorrent empty = TestTorrent::make(QStringLiteral("E"), {}, 16);
    // No files means no pieces, so "pieces" is an empty string and the count is zero.
    EXPECT_EQ(empty.infoRaw, QByteArray("d5:filesle4:name1:E12:piece lengthi16e6:pieces0:e"));
    EXPECT_EQ(empty.pieceCount(), 0);

    // Repeated slashes are collapsed, so both spellings give the same dictionary.
    const TestTorrent doubled = TestTorrent::make(QStringLiteral("F"), {{QStringLiteral("F//a//b.mkv"), "x"}}, 16);
    const TestTorrent single = TestTorrent::make(QStringLiteral("F"), {{QStringLiteral("F/a/b.mkv"), "x"}}, 16);
    EXPECT_EQ(doubled.infoRaw, single.infoRaw);
    const TestTorrent bare = TestTorrent::make(QStringLiteral("F"), {{QStringLiteral("lonely"), "x"}}, 16);
    // A path with no slash has nothing after the torrent name and comes out as an empty path list.
    EXPECT_TRUE(bare.infoRaw.contains("4:pathlee"));
}

// The engine's own reader accepts the dictionary as the torrent it describes.
TEST(TestTorrent, EngineReadsTheDictionary)
{
    const TestTorrent torrent = TestTorrent::make(
        QStringLiteral("TestFilm"),
        {{QStringLiteral("TestFilm/movie.mp4"), lcgBytes(1000)}, {QStringLiteral("TestFilm/movie.en.srt"), "1\n"}}, 256);
    const std::optional<TorrentMeta> meta = TorrentMeta::parse(torrent.infoRaw);
    ASSERT_TRUE(meta.has_value());
    ASSERT_EQ(meta->files.size(), 2);
    // The parser puts the torrent name back in front of each file's path.
    EXPECT_EQ(meta->files[0].path, QStringLiteral("TestFilm/movie.mp4"));
    EXPECT_EQ(meta->files[1].size, 2);
    EXPECT_EQ(meta->pieceLength, 256);
}

TEST(TestTorrent, GeneratorStartsWithTheKnownBytes)
{
    // The known hex pins the generator's output, and the second check shows a longer run starts
    // with the same bytes.
    EXPECT_EQ(lcgBytes(8).toHex(), QByteArray("7652d21f560cd996"));
    EXPECT_EQ(lcgBytes(1000).first(8), lcgBytes(8));
}

} // namespace
