/*
 * Checks the two readers of .torrent data against hand-built bencode.
 * TorrentMetadata::parseTorrent is the inspector: it returns a TorrentInfo for display, hides
 * padding files, sorts trackers and throws TorrentParseError on bad input. TorrentMeta::parse
 * (info dictionary only) and parseTorrentFile (whole file) are the engine reader: they return no
 * value unless pieces, lengths and offsets are consistent enough to download. The helpers build an
 * info Dict, wrap it in a root dictionary with torrentFile, and turn it into bytes with encode.
 * Both readers take the info hash as the SHA-1 of the info bytes exactly as written.
 */
#include "engine/magnet.h"
#include "engine/sha1.h"
#include "engine/info_dict.h"
#include "engine/torrent_info.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>

using namespace varmel;

namespace {

using Dict = Bencode::Dict;
using List = Bencode::List;

// Shorthands so the test dictionaries read like the bencode they stand for.
Bencode str(const QByteArray &s) { return Bencode::fromBytes(s); }
Bencode num(qint64 v) { return Bencode::fromInt(v); }

// A bencoded list of path components, one string per part, in the order given.
Bencode pathList(std::initializer_list<QByteArray> parts)
{
    List out;
    for (const QByteArray &p : parts)
        out.push_back(str(p));
    return Bencode::fromList(std::move(out));
}

// One entry of a multi-file "files" list, with an integer length and a path list.
Bencode fileEntry(qint64 length, std::initializer_list<QByteArray> path)
{
    return Bencode::fromDict(Dict{{"length", num(length)}, {"path", pathList(path)}});
}

// count concatenated SHA-1 digests, where digest i is of the decimal text of i. The engine test
// checks hashes[1] == sha1("1") on this basis.
QByteArray hashes(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += sha1(QByteArray::number(i));
    return out;
}

// Has no "files" key, so both readers see a single-file torrent whose one file is the name.
Dict singleFileInfo(const QByteArray &name, qint64 length, qint64 pieceLength, int pieces)
{
    return Dict{{"name", str(name)},
                {"length", num(length)},
                {"piece length", num(pieceLength)},
                {"pieces", str(hashes(pieces))}};
}

// root is taken by value, so the caller's dictionary is untouched. Any "info" key already in it is
// replaced.
QByteArray torrentFile(const Dict &info, Dict root = {})
{
    root["info"] = Bencode::fromDict(info);
    return Bencode::fromDict(std::move(root)).encode();
}

QByteArray encode(const Dict &d) { return Bencode::fromDict(d).encode(); }

} // namespace

// Pieces: 2500 bytes in 1024-byte pieces makes 3 pieces, with the last one 2500 - 2048 = 452
// bytes. An index past the end gives size 0. The magnet the inspector builds must parse back to
// the same hash.
TEST(Metainfo, SingleFileTorrent)
{
    const Dict info = singleFileInfo("Film.mkv", 2500, 1024, 3);
    const QByteArray file = torrentFile(info, Dict{{"announce", str("http://t/a")}});

    const TorrentInfo shown = TorrentMetadata::parseTorrent(file);
    EXPECT_EQ(shown.name, "Film.mkv");
    EXPECT_EQ(shown.infoHash, QString::fromLatin1(sha1(encode(info)).toHex()));
    ASSERT_EQ(shown.files.size(), 1);
    EXPECT_EQ(shown.files[0], (TorrentFileEntry{"Film.mkv", 2500}));
    EXPECT_EQ(shown.totalSize(), 2500);
    EXPECT_EQ(shown.trackers, QStringList{"http://t/a"});
    ASSERT_TRUE(shown.magnet);
    EXPECT_EQ(TorrentMetadata::parseMagnet(shown.magnet->toString())->infoHash, shown.infoHash);
    EXPECT_FALSE(shown.fileURL);

    const std::optional<ParsedTorrentFile> parsed = TorrentMeta::parseTorrentFile(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->hash, sha1(encode(info)));
    EXPECT_EQ(parsed->meta.name, "Film.mkv");
    EXPECT_EQ(parsed->meta.pieceLength, 1024);
    EXPECT_EQ(parsed->meta.hashes.size(), 3);
    EXPECT_EQ(parsed->meta.hashes[1], sha1("1"));
    EXPECT_EQ(parsed->meta.offsets, QList<qint64>{0});
    EXPECT_EQ(parsed->meta.total, 2500);
    EXPECT_EQ(parsed->meta.pieceSize(0), 1024);
    EXPECT_EQ(parsed->meta.pieceSize(2), 452);
    EXPECT_EQ(parsed->meta.pieceSize(3), 0);
}

// Entries whose length is missing or not an integer, and entries that are not dictionaries, are
// dropped. An entry with a usable length but an unusable path is kept under the torrent name
// alone. "path.utf-8" is preferred over "path", even when it is not a list.
TEST(Metainfo, MultiFileTorrentRules)
{
    Dict withUtf8;
    withUtf8["length"] = num(10);
    withUtf8["path"] = pathList({"ignored.bin"});
    withUtf8["path.utf-8"] = pathList({"Extras", "sub.srt"});
    const Dict info{
        {"name", str("TestFilm")},
        {"piece length", num(16)},
        {"pieces", str(hashes(2))},
        {"files", Bencode::fromList({fileEntry(20, {"movie.mp4"}), Bencode::fromDict(withUtf8),
                                     Bencode::fromDict(Dict{{"path", pathList({"no-length"})}}),
                                     Bencode::fromDict(Dict{{"length", str("7")}, {"path", pathList({"x"})}}),
                                     Bencode::fromDict(Dict{}), num(5),
                                     Bencode::fromDict(Dict{{"length", num(0)}, {"path", num(3)}}),
                                     // "path.utf-8" of the wrong kind still wins over "path".
                                     Bencode::fromDict(Dict{{"length", num(0)},
                                                            {"path", pathList({"p"})},
                                                            {"path.utf-8", num(1)}})})}};
    // Of the eight entries, four survive, and the two zero-length ones with bad paths become just
    // "TestFilm".
    const QList<TorrentFileEntry> expected{{"TestFilm/movie.mp4", 20}, {"TestFilm/Extras/sub.srt", 10},
                                           {"TestFilm", 0}, {"TestFilm", 0}};
    const TorrentInfo shown = TorrentMetadata::parseTorrent(torrentFile(info));
    EXPECT_EQ(shown.files, expected);
    EXPECT_EQ(shown.totalSize(), 30);

    const std::optional<TorrentMeta> meta = TorrentMeta::parse(encode(info));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->files, expected);
    // Each offset is the sum of the lengths before that file: 0, 20, 30, 30.
    EXPECT_EQ(meta->offsets, (QList<qint64>{0, 20, 30, 30}));
    EXPECT_EQ(meta->total, 30);
}

// An "attr" string that contains "p" marks a padding file; both "p" and "xp" count.
TEST(Metainfo, PaddingFilesKeepTheirPlaceButAreNotShown)
{
    // A hybrid torrent's layout: each file after the first starts on a piece,
    // the gap filled by a padding file named ".pad/<length>".
    const auto padding = [](qint64 length, const QByteArray &attr) {
        return Bencode::fromDict(Dict{{"attr", str(attr)},
                                      {"length", num(length)},
                                      {"path", pathList({".pad", QByteArray::number(length)})}});
    };
    const Dict info{{"name", str("Hybrid")},
                    {"piece length", num(16)},
                    {"pieces", str(hashes(3))},
                    {"files", Bencode::fromList({fileEntry(10, {"a.mkv"}), padding(6, "p"),
                                                 fileEntry(16, {"b.srt"}), padding(5, "xp"),
                                                 fileEntry(3, {"c.nfo"})})}};
    // The inspector drops padding from the list and the total: 10 + 16 + 3 = 29.
    const TorrentInfo shown = TorrentMetadata::parseTorrent(torrentFile(info));
    EXPECT_EQ(shown.files, (QList<TorrentFileEntry>{{"Hybrid/a.mkv", 10}, {"Hybrid/b.srt", 16}, {"Hybrid/c.nfo", 3}}));
    EXPECT_EQ(shown.totalSize(), 29);

    const std::optional<TorrentMeta> meta = TorrentMeta::parse(encode(info));
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->files.size(), 5);
    const bool paddingFlags[] = {false, true, false, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(meta->files[i].padding, paddingFlags[i]) << meta->files[i].path.toStdString();
    // The engine keeps padding in place, so offsets run 0, 10, 16, 32, 37 and the total is 10 + 6
    // + 16 + 5 + 3 = 40. That fits in 3 pieces of 16 bytes.
    EXPECT_EQ(meta->offsets, (QList<qint64>{0, 10, 16, 32, 37}));
    EXPECT_EQ(meta->total, 40);
}

// An empty "files" list is used instead of "length". The inspector shows no files, and the engine
// reader refuses the torrent.
TEST(Metainfo, EmptyFileListWinsOverLength)
{
    Dict info = singleFileInfo("x", 5, 16, 1);
    info["files"] = Bencode::fromList({});
    EXPECT_TRUE(TorrentMetadata::parseTorrent(torrentFile(info)).files.isEmpty());
    EXPECT_FALSE(TorrentMeta::parse(encode(info)));
}

// With no name, the inspector says "Unnamed torrent" while the engine uses "Unnamed", also as the
// single file's path. "name.utf-8" wins over "name".
TEST(Metainfo, NameFallbacksAndUtf8Name)
{
    Dict info = singleFileInfo("x", 5, 16, 1);
    info.erase("name");
    EXPECT_EQ(TorrentMetadata::parseTorrent(torrentFile(info)).name, "Unnamed torrent");
    EXPECT_EQ(TorrentMeta::parse(encode(info))->name, "Unnamed");
    EXPECT_EQ(TorrentMeta::parse(encode(info))->files[0].path, "Unnamed");

    info["name"] = str("plain");
    info["name.utf-8"] = str("Fil\xc3\xa9");
    EXPECT_EQ(TorrentMetadata::parseTorrent(torrentFile(info)).name, QString::fromUtf8("Fil\xc3\xa9"));
}

// Names and components of a hostile torrent must not lead out of the folder
// a file is written to (subtitles are extracted by their last component).
TEST(Metainfo, PathComponentsCannotEscapeTheirFolder)
{
    // Each component is cleaned on its own. "..", "." and empty parts are dropped, and "/" and NUL
    // become "_". So "../up" turns into the single component ".._up" and can no longer climb out
    // of its folder.
    const Dict info{
        {"name", str("../up")},
        {"piece length", num(16)},
        {"pieces", str(hashes(1))},
        {"files", Bencode::fromList({fileEntry(1, {"..", "a"}), fileEntry(1, {".", "", "b/c"}),
                                     fileEntry(1, {"/etc", "passwd"}), fileEntry(1, {"d", ".."}),
                                     fileEntry(1, {QByteArray("n\0ul", 4)})})}};
    const QList<TorrentFileEntry> expected{{".._up/a", 1}, {".._up/b_c", 1}, {".._up/_etc/passwd", 1},
                                           {".._up/d", 1}, {".._up/n_ul", 1}};
    EXPECT_EQ(TorrentMetadata::parseTorrent(torrentFile(info)).files, expected);
    EXPECT_EQ(TorrentMeta::parse(encode(info))->files, expected);

    // A single-file name that cleans away to nothing falls back to the unnamed defaults.
    for (const char *bad : {"..", ".", ""}) {
        Dict single = singleFileInfo(bad, 5, 16, 1);
        EXPECT_EQ(TorrentMetadata::parseTorrent(torrentFile(single)).name, "Unnamed torrent") << bad;
        EXPECT_EQ(TorrentMeta::parse(encode(single))->files[0].path, "Unnamed") << bad;
    }
}

// The inspector sorts and removes duplicates. The engine keeps "announce" first and then each
// tier's strings in order, duplicates included, and skips non-string items and tiers that are not
// lists.
TEST(Metainfo, TrackersInspectorSortsAndDedupesEngineKeepsOrder)
{
    const Dict root{{"announce", str("udp://b/announce")},
                    {"announce-list", Bencode::fromList({Bencode::fromList({str("udp://b/announce"), num(4)}),
                                                         str("not-a-tier"),
                                                         Bencode::fromList({str("http://a/announce")})})}};
    const QByteArray file = torrentFile(singleFileInfo("x", 5, 16, 1), root);
    EXPECT_EQ(TorrentMetadata::parseTorrent(file).trackers,
              (QStringList{"http://a/announce", "udp://b/announce"}));
    EXPECT_EQ(TorrentMeta::parseTorrentFile(file)->trackers,
              (QStringList{"udp://b/announce", "udp://b/announce", "http://a/announce"}));
}

// "pieces" comes before "piece length" here, which is not sorted key order. Re-encoding would
// change the bytes and so the hash. Bytes after the root dictionary are ignored by both readers.
TEST(Metainfo, InfoHashOfBytesAsWrittenAndTrailingDataIgnored)
{
    // Keys out of order: the hash is of these bytes, not of a re-encoding.
    const QByteArray info = "d6:lengthi5e4:name1:x6:pieces20:" + hashes(1) + "12:piece lengthi16ee";
    const QByteArray file = "d4:info" + info + "e" + "trailing garbage";
    EXPECT_EQ(TorrentMetadata::parseTorrent(file).infoHash, QString::fromLatin1(sha1(info).toHex()));
    const auto parsed = TorrentMeta::parseTorrentFile(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->hash, sha1(info));
}

// Readable test names for byte inputs.
void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toPercentEncoding().toStdString() << '"';
}

// Each parameter is raw file bytes that both readers must refuse.
class InspectorRejects : public ::testing::TestWithParam<QByteArray> {};

// The inspector throws a single fixed message for every kind of failure, and the same text is
// available without an exception through description(). The engine reader just returns no value.
TEST_P(InspectorRejects, WithTheOneMessage)
{
    try {
        TorrentMetadata::parseTorrent(GetParam());
        FAIL() << "accepted " << GetParam().toStdString();
    } catch (const TorrentParseError &e) {
        EXPECT_STREQ(e.what(), "Not a valid .torrent file");
        EXPECT_EQ(TorrentParseError::description(), "Not a valid .torrent file");
    }
    EXPECT_FALSE(TorrentMeta::parseTorrentFile(GetParam()));
}

// Covers empty or non-bencode input, a root that is not a dictionary or lacks "info", an "info"
// that is not a dictionary or has no files, and truncated bencode.
INSTANTIATE_TEST_SUITE_P(Table, InspectorRejects,
                         ::testing::Values(QByteArray(), QByteArray("not bencode"), QByteArray("de"),
                                           QByteArray("li1ee"), QByteArray("d4:name1:xe"),
                                           QByteArray("d4:infoi1ee"), QByteArray("d4:infol1:xee"),
                                           QByteArray("d4:infod4:name1:xe"), QByteArray("d4:info")));

// A single-file torrent of length bytes, split into pieces of pieceLength, with pieces digests.
struct EngineCase
{
    const char *what;
    qint64 length;
    qint64 pieceLength;
    int pieces;
    bool ok;
};

void PrintTo(const EngineCase &c, std::ostream *os) { *os << c.what; }

class EngineReader : public ::testing::TestWithParam<EngineCase> {};

// The engine reader needs the piece count to equal the length divided by pieceLength, rounded up.
// Example: 33 bytes in 16-byte pieces needs 3 digests.
TEST_P(EngineReader, AcceptsOnlyDownloadableMetadata)
{
    const EngineCase &c = GetParam();
    const Dict info = singleFileInfo("x", c.length, c.pieceLength, c.pieces);
    EXPECT_EQ(TorrentMeta::parse(encode(info)).has_value(), c.ok) << c.what;
    EXPECT_EQ(TorrentMeta::parseTorrentFile(torrentFile(info)).has_value(), c.ok) << c.what;
    // The inspector does not look at pieces at all.
    EXPECT_NO_THROW(TorrentMetadata::parseTorrent(torrentFile(info))) << c.what;
}

// Also accepted: an empty payload with no digests, and a piece length of exactly 64 MiB. Rejected:
// a piece length of zero, below zero or above 64 MiB, a negative length, and a length so large
// that the piece arithmetic overflows.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineReader,
    ::testing::Values(EngineCase{"exact", 32, 16, 2, true}, EngineCase{"short last piece", 33, 16, 3, true},
                      EngineCase{"one byte", 1, 16, 1, true}, EngineCase{"empty payload", 0, 16, 0, true},
                      EngineCase{"largest piece length", 1, 64 * 1024 * 1024, 1, true},
                      EngineCase{"piece length 0", 32, 0, 2, false},
                      EngineCase{"negative piece length", 32, -16, 2, false},
                      EngineCase{"piece length above 64 MiB", 1, 64 * 1024 * 1024 + 1, 1, false},
                      EngineCase{"total beyond the pieces", 33, 16, 2, false},
                      EngineCase{"a piece with no bytes", 32, 16, 3, false},
                      EngineCase{"far too many pieces", 1, 16, 50, false},
                      EngineCase{"negative length", -1, 16, 0, false},
                      EngineCase{"length overflows the pieces", std::numeric_limits<qint64>::max(), 16, 1,
                                 false}));

// "pieces" must be a string, and 30 bytes is not a whole number of 20-byte SHA-1 digests. The
// inspector still accepts all of these.
TEST(Metainfo, EngineReaderRejectsBadPiecesAndSumOverflow)
{
    Dict info = singleFileInfo("x", 5, 16, 1);
    info["pieces"] = str(QByteArray(30, 'a'));
    EXPECT_FALSE(TorrentMeta::parse(encode(info)));
    EXPECT_NO_THROW(TorrentMetadata::parseTorrent(torrentFile(info)));
    info["pieces"] = num(1);
    EXPECT_FALSE(TorrentMeta::parse(encode(info)));
    info.erase("pieces");
    EXPECT_FALSE(TorrentMeta::parse(encode(info)));
    EXPECT_FALSE(TorrentMeta::parse("de"));
    EXPECT_FALSE(TorrentMeta::parse("i3e"));
    EXPECT_FALSE(TorrentMeta::parse("d4:name"));

    // Two files of max/2 + 1 bytes each add up to more than a qint64 can hold, so the engine
    // reader refuses the file.
    const qint64 big = std::numeric_limits<qint64>::max() / 2 + 1;
    const Dict overflow{{"name", str("x")},
                        {"piece length", num(16)},
                        {"pieces", str(hashes(1))},
                        {"files", Bencode::fromList({fileEntry(big, {"a"}), fileEntry(big, {"b"})})}};
    EXPECT_FALSE(TorrentMeta::parse(encode(overflow)));
    // The inspector accepts such a file and its total does not wrap around.
    const TorrentInfo shown = TorrentMetadata::parseTorrent(torrentFile(overflow));
    // The inspector's total saturates at the largest qint64 instead of wrapping to a negative
    // value.
    EXPECT_EQ(shown.totalSize(), std::numeric_limits<qint64>::max());
}
