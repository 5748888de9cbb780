/*
 * Checks how magnet links are read and written: base32 info hashes are turned into hex,
 * TorrentMetadata::parseMagnet turns link text into a TorrentInfo, isV2OnlyMagnet spots links with
 * only v2 topics, and makeMagnet builds a link that parseMagnet reads back. The only state the
 * tests share is the VARMEL_NO_PUBLIC_TRACKERS environment variable. The test main switches public
 * trackers off, so makeMagnet adds no "tr" parameters unless a test runs inside
 * withPublicTrackers.
 */
#include "engine/magnet.h"
#include "engine/torrent_info.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

using namespace varmel;

namespace {

const QString kHex = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
// The same 20 bytes in base32.
const QString kBase32 = QStringLiteral("YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK");

// Runs a body with the public trackers switched on, restoring the override.
template<typename F>
void withPublicTrackers(F body)
{
    // Restoring the saved value still runs when an ASSERT inside the body fails, because gtest's
    // ASSERT macros only return from the lambda.
    const QByteArray saved = qgetenv("VARMEL_NO_PUBLIC_TRACKERS");
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", "0", 1);
    // publicTrackers is read again on each call while the override is "0", so anything called here
    // sees the four public trackers.
    body();
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", saved.constData(), 1);
}

} // namespace

// Case does not matter, and empty text gives an empty string rather than no value. Leftover bits
// that do not fill a byte are dropped: "ME" is 10 bits, which gives one byte and two bits thrown
// away. A character outside the base32 alphabet, or a "=" pad, gives no value.
TEST(Magnet, Base32ToHex)
{
    EXPECT_EQ(TorrentMetadata::base32ToHex(kBase32), kHex);
    EXPECT_EQ(TorrentMetadata::base32ToHex(kBase32.toLower()), kHex);
    EXPECT_EQ(TorrentMetadata::base32ToHex(QString()), QString());
    EXPECT_EQ(TorrentMetadata::base32ToHex(QStringLiteral("ME")), QStringLiteral("61")); // 10 bits: 8 kept
    EXPECT_FALSE(TorrentMetadata::base32ToHex(QStringLiteral("ABC1")).has_value());
    EXPECT_FALSE(TorrentMetadata::base32ToHex(QStringLiteral("ABCDEFG=")).has_value());
}

// One table row. The hash and name are only checked when ok is true.
struct MagnetCase
{
    const char *what;
    const char *link;
    bool ok;
    const char *hash;
    const char *name;
};

// gtest prints a parameter through this, so a failure is named by the row's label instead of a
// dump of the struct.
void PrintTo(const MagnetCase &c, std::ostream *os) { *os << c.what; }

class MagnetLinks : public ::testing::TestWithParam<MagnetCase> {};

TEST_P(MagnetLinks, Parse)
{
    const MagnetCase &c = GetParam();
    const std::optional<TorrentInfo> info = TorrentMetadata::parseMagnet(QString::fromUtf8(c.link));
    // The ASSERT ends the test before info is dereferenced when it is empty.
    ASSERT_EQ(info.has_value(), c.ok) << c.link;
    if (!c.ok)
        return;
    EXPECT_EQ(info->infoHash, QString::fromLatin1(c.hash));
    EXPECT_EQ(info->name, QString::fromUtf8(c.name));
    // A TorrentInfo from a magnet has no file list and no file URL, but it keeps the magnet
    // itself.
    EXPECT_TRUE(info->files.isEmpty());
    EXPECT_FALSE(info->fileURL.has_value());
    EXPECT_TRUE(info->magnet.has_value());
}

// The rows pin down these rules. Leading and trailing white space is trimmed. The scheme and
// parameter names must be lowercase, but "urn:btih:" may be in any case. "dn" is percent-decoded
// with "+" kept as is. The first "dn" decides the name even when it has no value. Other topics are
// skipped, and the first btih topic wins. With no usable name, the name is the hex text as
// written, or the converted lowercase hex for a base32 hash.
INSTANTIATE_TEST_SUITE_P(
    Table, MagnetLinks,
    ::testing::Values(
        MagnetCase{"hex hash and name", "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn=Film", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "Film"},
        MagnetCase{"lowercase base32 hash with white space around", "  magnet:?xt=urn:btih:yex6dqdlxisuvhoj6um3gnnkpqjwpkek\n", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "c12fe1c06bba254a9dc9f519b335aa7c1367a88a"},
        MagnetCase{"uppercase hex hash names the link", "magnet:?xt=urn:btih:C12FE1C06BBA254A9DC9F519B335AA7C1367A88A", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "C12FE1C06BBA254A9DC9F519B335AA7C1367A88A"},
        MagnetCase{"value prefix in capitals and plus kept", "magnet:?xt=URN:BTIH:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn=A%20B+C", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "A B+C"},
        MagnetCase{"first dn without value falls back to the hash", "magnet:?dn&dn=Second&xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "c12fe1c06bba254a9dc9f519b335aa7c1367a88a"},
        MagnetCase{"39-digit hash", "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88", false, "", ""},
        MagnetCase{"non-hex digit", "magnet:?xt=urn:btih:g12fe1c06bba254a9dc9f519b335aa7c1367a88a", false, "", ""},
        MagnetCase{"no btih prefix", "magnet:?xt=urn:sha1:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", false, "", ""},
        MagnetCase{"scheme in capitals", "MAGNET:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", false, "", ""},
        MagnetCase{"parameter name in capitals", "magnet:?XT=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", false, "", ""},
        MagnetCase{"btih after another topic", "magnet:?xt=urn:sha1:x&xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "c12fe1c06bba254a9dc9f519b335aa7c1367a88a"},
        MagnetCase{"hybrid: btih then btmh", "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a"
                   "&xt=urn:btmh:1220d8dd32ac93357c368556af3ac1d95c9d76bd0dff6fa9833ecdac3d53134efabb&dn=H", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "H"},
        MagnetCase{"hybrid: btmh then base32 btih", "magnet:?xt=urn:btmh:1220d8dd32ac93357c368556af3ac1d95c9d76bd0dff6fa9833ecdac3d53134efabb"
                   "&dn=H&xt=urn:btih:YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "H"},
        MagnetCase{"two btih topics: the first wins", "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a"
                   "&xt=urn:btih:0000000000000000000000000000000000000000", true,
                   "c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "c12fe1c06bba254a9dc9f519b335aa7c1367a88a"},
        MagnetCase{"v2 only", "magnet:?xt=urn:btmh:1220d8dd32ac93357c368556af3ac1d95c9d76bd0dff6fa9833ecdac3d53134efabb", false, "", ""},
        MagnetCase{"xt without value", "magnet:?xt&dn=x", false, "", ""},
        MagnetCase{"no query", "magnet:", false, "", ""},
        MagnetCase{"other scheme", "http://example.com/?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", false, "", ""},
        MagnetCase{"empty text", "", false, "", ""},
        // 32 characters that are not base32 are no 40-digit hash either.
        MagnetCase{"32 characters outside base32", "magnet:?xt=urn:btih:11111111111111111111111111111111", false, "", ""}));

// A link counts as v2-only when it is a magnet whose topics include btmh and none is btih. Text
// that is not a magnet, or is empty, is never v2-only.
TEST(Magnet, V2OnlyLinksAreTold)
{
    const std::pair<const char *, bool> cases[] = {
        {"magnet:?xt=urn:btmh:1220d8dd32ac93357c368556af3ac1d95c9d76bd0dff6fa9833ecdac3d53134efabb&dn=V2", true},
        {"magnet:?xt=urn:btmh:12200000&xt=urn:btmh:12201111", true},
        {"magnet:?xt=urn:btmh:1220d8dd&xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", false},
        {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", false},
        {"magnet:?xt=urn:sha1:x", false},
        {"http://example.com/?xt=urn:btmh:1220d8dd", false},
        {"", false},
    };
    for (const auto &[link, v2Only] : cases)
        EXPECT_EQ(TorrentMetadata::isV2OnlyMagnet(QString::fromLatin1(link)), v2Only) << link;
    // Only checks that a message exists to show the user for v2-only links.
    EXPECT_FALSE(TorrentMetadata::v2OnlyMagnetText().isEmpty());
}

// "tr" values are percent-decoded and kept in link order, duplicates included. A "tr" with no
// value and unknown parameters such as "x.pe" are skipped.
TEST(Magnet, TrackersInOrderWithDuplicatesAndOtherParametersIgnored)
{
    const auto info = TorrentMetadata::parseMagnet(QStringLiteral(
        "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&tr=udp%3A%2F%2Fa%3A1&tr"
        "&tr=http%3A%2F%2Fb%2Fannounce&x.pe=1.2.3.4%3A5&tr=udp%3A%2F%2Fa%3A1"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->trackers,
              QStringList({"udp://a:1", "http://b/announce", "udp://a:1"}));
}

// The list follows the environment each time it is called. With the override it has four UDP
// trackers, checked in order by their port and path.
TEST(Magnet, PublicTrackersFollowTheOverride)
{
    EXPECT_TRUE(publicTrackers().isEmpty()); // the test main switches them off
    withPublicTrackers([] {
        const QStringList trackers = publicTrackers();
        ASSERT_EQ(trackers.size(), 4);
        const QStringList ports{":1337/announce", ":80/announce", ":451/announce", ":6969/announce"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(trackers[i].startsWith("udp://")) << trackers[i].toStdString();
            EXPECT_TRUE(trackers[i].endsWith(ports[i])) << trackers[i].toStdString();
        }
    });
}

// Round trip: the hash text goes into "xt" unchanged, and full encoding writes ":" as %3A and "é"
// as its UTF-8 bytes. Parsing gives back the lowercase hash, the same name and the public trackers
// in the same order.
TEST(Magnet, MakeMagnetEncodesAndReadsBack)
{
    withPublicTrackers([] {
        const std::optional<QUrl> url = makeMagnet(kHex.toUpper(), QStringLiteral("A B.é-1"));
        ASSERT_TRUE(url);
        const QString text = url->toString(QUrl::FullyEncoded);
        // QUrl writes the unreserved "." and "-" plainly; %2E and %2D mean the same.
        EXPECT_TRUE(text.startsWith("magnet:?xt=urn%3Abtih%3A" + kHex.toUpper() + "&dn=A%20B.%C3%A9-1&tr=udp%3A%2F%2F"))
            << text.toStdString();
        // One "tr" parameter for each of the four public trackers.
        EXPECT_EQ(text.count("&tr="), 4);

        const std::optional<TorrentInfo> info = TorrentMetadata::parseMagnet(text);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->infoHash, kHex);
        EXPECT_EQ(info->name, QStringLiteral("A B.é-1"));
        EXPECT_EQ(info->trackers, publicTrackers());
    });
    // Without public trackers the link holds only "xt" and "dn"; the hash
    // text is used unchanged, case included.
    const std::optional<QUrl> bare = makeMagnet(kHex.toUpper(), QStringLiteral("x"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->toString(QUrl::FullyEncoded), "magnet:?xt=urn%3Abtih%3A" + kHex.toUpper() + "&dn=x");
}
