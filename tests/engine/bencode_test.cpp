/*
 * Checks the bencode reader and writer: integer forms and their qint64 bounds, malformed inputs
 * that throw, byte strings kept whole, duplicate and unsorted dictionary keys, the nesting limit,
 * where parsing stops, the top-level info span, and encoding that reads back unchanged.
 */
#include "engine/bencode.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>

using namespace varmel;

namespace {

// Parses from offset 0 and lets TorrentParseError escape, so a malformed input throws into the
// test.
Bencode parseAll(const QByteArray &in)
{
    BencodeParser parser(in);
    return parser.parse(0);
}

// tryParse reports failure as an empty optional instead of throwing.
bool fails(const QByteArray &in)
{
    BencodeParser parser(in);
    return !parser.tryParse(0).has_value();
}

} // namespace

struct IntCase
{
    const char *input;
    qint64 value;
};

void PrintTo(const IntCase &c, std::ostream *os) { *os << c.input; }

class BencodeIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P(BencodeIntegers, ReadsValue)
{
    const Bencode v = parseAll(GetParam().input);
    ASSERT_TRUE(v.isInt());
    EXPECT_EQ(*v.toInt(), GetParam().value);
}

// Leading zeros, a plus sign and minus zero are accepted, and both exact qint64 limits read
// without overflow.
INSTANTIATE_TEST_SUITE_P(Forms, BencodeIntegers,
                         ::testing::Values(IntCase{"i0e", 0}, IntCase{"i-0e", 0}, IntCase{"i007e", 7},
                                           IntCase{"i+5e", 5}, IntCase{"i-42e", -42},
                                           IntCase{"i9223372036854775807e", std::numeric_limits<qint64>::max()},
                                           IntCase{"i-9223372036854775808e", std::numeric_limits<qint64>::min()}));

class BencodeMalformed : public ::testing::TestWithParam<const char *> {};

TEST_P(BencodeMalformed, Fails)
{
    BencodeParser parser{QByteArray(GetParam())};
    EXPECT_THROW(parser.parse(0), TorrentParseError);
}

// One past either qint64 limit fails, as do string lengths that are negative, non-numeric, longer
// than the bytes left or beyond 64 bits, unclosed lists and dictionaries, and non-string
// dictionary keys.
INSTANTIATE_TEST_SUITE_P(
    Forms, BencodeMalformed,
    ::testing::Values("", "ie", "i5", "i1.5e", "i-e", "i+e", "i--1e", "i 1e", "i9223372036854775808e",
                      "i-9223372036854775809e", "i99999999999999999999999e", "5:spam", "4spam", "-1:a",
                      "1a:x", "9223372036854775807:x", "9223372036854775808:x",
                      "99999999999999999999999999:x", "l", "li1e", "d", "d1:a", "d1:ai1e", "di1ei2ee",
                      "dl1:ae1:be", "x", "e", ":", "l:e"));

TEST(Bencode, ByteStringsKeepEveryByte)
{
    EXPECT_EQ(*parseAll("4:spam").bytes(), QByteArray("spam"));
    EXPECT_EQ(*parseAll("04:spam").bytes(), QByteArray("spam"));
    EXPECT_EQ(*parseAll("0:").bytes(), QByteArray());
    // The length prefix counts bytes, so NUL and 0xff inside are kept; the explicit size 5 stops
    // the NUL from ending the literal.
    const Bencode binary = parseAll(QByteArray("3:\0\xff\x01", 5));
    EXPECT_EQ(*binary.bytes(), QByteArray("\0\xff\x01", 3));
    // Text is decoded with replacement, never absent.
    EXPECT_EQ(*binary.string(), QString::fromUtf8(QByteArray("\0\xff\x01", 3)));
    EXPECT_FALSE(parseAll("i1e").string().has_value());
}

TEST(Bencode, DictionaryLastDuplicateWinsAndKeysNeedNoOrder)
{
    const Bencode d = parseAll("d1:ai1e1:ai2ee");
    ASSERT_TRUE(d.isDict());
    EXPECT_EQ(d.dict()->size(), 1u);
    EXPECT_EQ(*d.value("a")->toInt(), 2);

    const Bencode unsorted = parseAll("d1:bi1e1:ai2ee");
    EXPECT_EQ(*unsorted.value("b")->toInt(), 1);
    EXPECT_EQ(*unsorted.value("a")->toInt(), 2);
    EXPECT_EQ(unsorted.value("c"), nullptr);
    // value on a non-dictionary gives nullptr rather than failing.
    EXPECT_EQ(parseAll("i1e").value("a"), nullptr);
}

TEST(Bencode, NestingLimit)
{
    // nested(40) is 40 opening l's then 40 e's, a list depth of 40; 41 is one level past the
    // limit.
    const auto nested = [](int n) { return QByteArray(n, 'l') + QByteArray(n, 'e'); };
    EXPECT_NO_THROW(parseAll(nested(40)));
    EXPECT_TRUE(fails(nested(41)));
    // Deep hostile nesting fails at the limit instead of exhausting the stack.
    EXPECT_TRUE(fails(QByteArray(1'000'000, 'l')));

    // A dictionary at depth 39 may exist but must be empty.
    const QByteArray emptyDictAt39 = QByteArray(39, 'l') + "de" + QByteArray(39, 'e');
    EXPECT_NO_THROW(parseAll(emptyDictAt39));
    // The 39 lists plus the dictionary reach depth 40, so the entry's value would sit at 41.
    const QByteArray dictAt39 = QByteArray(39, 'l') + "d1:ai1ee" + QByteArray(39, 'e');
    EXPECT_TRUE(fails(dictAt39));
}

TEST(Bencode, PositionStopsAfterValueAndTrailingBytesAreIgnored)
{
    BencodeParser parser("d1:md11:ut_metadatai3eee<raw bytes>");
    const Bencode v = parser.parse(0);
    EXPECT_TRUE(v.isDict());
    // 24 is the length of "d1:md11:ut_metadatai3eee", so position points at the first trailing
    // byte.
    EXPECT_EQ(parser.position(), 24);
    EXPECT_EQ(parser.bytes().mid(parser.position()), QByteArray("<raw bytes>"));
}

TEST(Bencode, InfoSpanCoversTopLevelInfoValueOnly)
{
    // The "info" inside sub is not top-level, so only the first info dictionary's bytes are taken,
    // exactly as written.
    const QByteArray in = "d8:announce3:url4:infod4:name1:xe3:subd4:infoi1eee";
    BencodeParser parser(in);
    parser.parse(0);
    ASSERT_TRUE(parser.infoSpan().has_value());
    EXPECT_EQ(parser.infoBytes(), QByteArray("d4:name1:xe"));

    // A later top-level "info" replaces the earlier span.
    BencodeParser twice("d4:infoi1e4:infoi22ee");
    twice.parse(0);
    EXPECT_EQ(twice.infoBytes(), QByteArray("i22e"));

    // "infx" only resembles the key, so no span is recorded.
    BencodeParser none("d4:infx1:ae");
    none.parse(0);
    EXPECT_FALSE(none.infoSpan().has_value());
}

TEST(Bencode, EncodeWritesCanonicalForm)
{
    Bencode::Dict m;
    m[QStringLiteral("ut_metadata")] = Bencode::fromInt(1);
    Bencode::Dict root;
    root[QStringLiteral("m")] = Bencode::fromDict(m);
    root[QStringLiteral("metadata_size")] = Bencode::fromInt(-31);
    root[QStringLiteral("v")] = Bencode::fromBytes("Varmel");
    root[QStringLiteral("l")] = Bencode::fromList({Bencode::fromInt(0), Bencode::fromBytes({})});
    const QByteArray encoded = Bencode::fromDict(root).encode();
    // Keys come out sorted (l, m, metadata_size, v) whatever order they were set, and an empty
    // byte string writes as 0:.
    EXPECT_EQ(encoded, QByteArray("d1:lli0e0:e1:md11:ut_metadatai1ee13:metadata_sizei-31e1:v6:Varmele"));

    // What the writer produces reads back to the same value.
    BencodeParser parser(encoded);
    EXPECT_EQ(parser.parse(0).encode(), encoded);
    // Position equal to the size shows the parse consumed exactly the encoded bytes.
    EXPECT_EQ(parser.position(), encoded.size());
}
