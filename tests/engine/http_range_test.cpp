#include "engine/http_range.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <random>

using namespace varmel;
using namespace varmel::http;

namespace {

struct RangeCase
{
    const char *name;
    std::optional<QString> header;
    qint64 length;
    std::optional<ByteSpan> expected;
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

class ParseRangeTest : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(ParseRangeTest, GivesTheSpanOrNothing)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(parseRange(c.header, c.length), c.expected);
}

const std::optional<ByteSpan> kUnsatisfiable = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Rules, ParseRangeTest,
    ::testing::Values(
        RangeCase{"absent", std::nullopt, 1000, ByteSpan{0, 999}},
        RangeCase{"other unit", QStringLiteral("items=0-5"), 1000, ByteSpan{0, 999}},
        RangeCase{"prefix without case", QStringLiteral("BYTES=5-9"), 1000, ByteSpan{5, 9}},
        RangeCase{"start and end", QStringLiteral("bytes=0-99999"), 300000, ByteSpan{0, 99999}},
        RangeCase{"suffix", QStringLiteral("bytes=-1000"), 300000, ByteSpan{299000, 299999}},
        RangeCase{"suffix longer than file", QStringLiteral("bytes=-5000000"), 1000, ByteSpan{0, 999}},
        RangeCase{"open end", QStringLiteral("bytes=500-"), 1000, ByteSpan{500, 999}},
        RangeCase{"end clamped", QStringLiteral("bytes=500-99999999"), 1000, ByteSpan{500, 999}},
        RangeCase{"first of several", QStringLiteral("bytes=0-1,5-9"), 1000, ByteSpan{0, 1}},
        RangeCase{"empty pieces skipped", QStringLiteral("bytes=,,3-4"), 1000, ByteSpan{3, 4}},
        RangeCase{"end no integer", QStringLiteral("bytes=5-x"), 1000, kUnsatisfiable},
        RangeCase{"end with letters", QStringLiteral("bytes=0-abc"), 1000, kUnsatisfiable},
        RangeCase{"end with trailing junk", QStringLiteral("bytes=0-5x"), 1000, kUnsatisfiable},
        RangeCase{"blanks around elements", QStringLiteral("bytes= 3-4 , 7-9"), 1000, ByteSpan{3, 4}},
        RangeCase{"unit only near bytes", QStringLiteral("bytesx=0-5"), 1000, ByteSpan{0, 999}},
        RangeCase{"plus signs", QStringLiteral("bytes=+5-+9"), 1000, ByteSpan{5, 9}},
        RangeCase{"last byte", QStringLiteral("bytes=999-999"), 1000, ByteSpan{999, 999}},
        RangeCase{"start at end", QStringLiteral("bytes=1000-"), 1000, kUnsatisfiable},
        RangeCase{"start past end", QStringLiteral("bytes=5000-6000"), 1000, kUnsatisfiable},
        RangeCase{"end before start", QStringLiteral("bytes=9-5"), 1000, kUnsatisfiable},
        RangeCase{"suffix zero", QStringLiteral("bytes=-0"), 1000, kUnsatisfiable},
        RangeCase{"suffix empty", QStringLiteral("bytes=-"), 1000, kUnsatisfiable},
        RangeCase{"suffix negative", QStringLiteral("bytes=--5"), 1000, kUnsatisfiable},
        RangeCase{"negative end", QStringLiteral("bytes=5--3"), 1000, kUnsatisfiable},
        RangeCase{"start no integer", QStringLiteral("bytes=abc-5"), 1000, kUnsatisfiable},
        RangeCase{"nothing after prefix", QStringLiteral("bytes="), 1000, kUnsatisfiable},
        RangeCase{"only commas", QStringLiteral("bytes=,,"), 1000, kUnsatisfiable},
        RangeCase{"no dash", QStringLiteral("bytes=5"), 1000, kUnsatisfiable},
        RangeCase{"start overflows", QStringLiteral("bytes=99999999999999999999-"), 1000, kUnsatisfiable},
        RangeCase{"huge suffix", QStringLiteral("bytes=-9223372036854775807"), 1000, ByteSpan{0, 999}},
        RangeCase{"empty file", std::nullopt, 0, kUnsatisfiable}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ParseRangeProperty, AnySpanGivenLiesInsideTheFile)
{
    // Hostile headers made of the characters that matter to the rules.
    const QString alphabet = QStringLiteral("bytes=-,0123456789+ xB");
    std::mt19937 random(20261214);
    for (int i = 0; i < 20000; ++i) {
        QString header;
        const int size = static_cast<int>(random() % 24);
        for (int k = 0; k < size; ++k)
            header += alphabet[static_cast<qsizetype>(random() % alphabet.size())];
        if (random() % 2)
            header.prepend(QStringLiteral("bytes="));
        const qint64 length = static_cast<qint64>(random() % 5000);
        const auto span = parseRange(header, length);
        if (span) {
            ASSERT_GE(span->start, 0) << header.toStdString();
            ASSERT_LE(span->start, span->end) << header.toStdString();
            ASSERT_LT(span->end, length) << header.toStdString();
        }
    }
}

TEST(ParseRange, OnlyByteRangesArePartial)
{
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, false},
        {QStringLiteral("items=0-5"), false},
        {QStringLiteral("bytes 0-5"), false},
        {QString(), false},
        {QStringLiteral("bytes=0-5"), true},
        {QStringLiteral("Bytes=0-abc"), true}, // a byte range, if a malformed one (416)
    };
    for (const auto &[header, partial] : cases)
        EXPECT_EQ(isByteRange(header), partial) << header.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(ParseInt64, ReadsSignedDecimalsOnly)
{
    EXPECT_EQ(parseInt64(u"0"), 0);
    EXPECT_EQ(parseInt64(u"+42"), 42);
    EXPECT_EQ(parseInt64(u"-42"), -42);
    EXPECT_EQ(parseInt64(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(parseInt64(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(parseInt64(u"9223372036854775808"), std::nullopt);
    for (QStringView bad : {u"", u"+", u"-", u" 1", u"1 ", u"1a", u"0x10", u"++1"})
        EXPECT_EQ(parseInt64(bad), std::nullopt) << bad.toString().toStdString();
}

using TextCase = std::pair<const char *, const char *>;

// Every case's text through `convert` gives its expected text.
template <typename Convert, size_t N>
void expectTexts(const TextCase (&cases)[N], Convert convert)
{
    for (const auto &[in, out] : cases)
        EXPECT_EQ(convert(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(Mime, FollowsTheExtension)
{
    const TextCase cases[] = {
        {"movie.mp4", "video/mp4"},
        {"Movie.M4V", "video/mp4"},
        {"a/b/clip.mov", "video/quicktime"},
        {"film.mkv", "video/x-matroska"},
        {"film.webm", "video/webm"},
        {"old.AVI", "video/x-msvideo"},
        {"stream.ts", "video/mp2t"},
        {"notes.txt", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"archive.mp4.part", "application/octet-stream"},
        {"Film.v2/readme", "application/octet-stream"},
    };
    expectTexts(cases, mime);
}

TEST(RequestHeadParsing, MethodsAreExact)
{
    const std::pair<const char *, Method> cases[] = {
        {"GET /a/0 HTTP/1.1", Method::Get},
        {"HEAD /a/0 HTTP/1.1", Method::Head},
        {"GET  /a/0", Method::Get}, // doubled blank, no version
        {"get /a/0 HTTP/1.1", Method::Other},
        {"POST /a/0 HTTP/1.1", Method::Other},
        {"GET", Method::Other},
        {"", Method::Other},
    };
    for (const auto &[line, method] : cases)
        EXPECT_EQ(parseRequestHead(QByteArray(line)).method, method) << line;
}

TEST(RequestHeadParsing, HeadersFollowTheLineRules)
{
    const RequestHead head = parseRequestHead(
        "GET /abc/1/x HTTP/1.1\r\n"
        "Host: \t127.0.0.1:80 \t\r\n"
        "Range: bytes=0-1\r\n"
        "no colon here\r\n"
        "RANGE: bytes=5-9\r\n"
        "X-Empty:\r\n"
        " Spaced : v\r\n"
        "X-Colons: a:b:c");
    EXPECT_EQ(head.target, QStringLiteral("/abc/1/x"));
    EXPECT_EQ(head.header(QStringLiteral("host")), QStringLiteral("127.0.0.1:80"));
    EXPECT_EQ(head.header(QStringLiteral("range")), QStringLiteral("bytes=5-9")); // later one wins
    EXPECT_EQ(head.header(QStringLiteral("x-empty")), QString());
    EXPECT_EQ(head.header(QStringLiteral(" spaced ")), QStringLiteral("v")); // name not trimmed
    EXPECT_EQ(head.header(QStringLiteral("x-colons")), QStringLiteral("a:b:c"));
    EXPECT_EQ(head.header(QStringLiteral("spaced")), std::nullopt);
    EXPECT_EQ(head.repeated, QSet<QString>{QStringLiteral("range")});
}

TEST(RequestHeadParsing, InvalidUtf8IsReplacedNotFatal)
{
    const RequestHead head = parseRequestHead("GET /\xff\xfe/0 HTTP/1.1\r\nHost: \xc3\r\n");
    EXPECT_EQ(head.method, Method::Get);
    EXPECT_EQ(parseTarget(head.target)->fileIndex, 0);
}

TEST(TargetParsing, NamesKeyAndIndex)
{
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(parseTarget(u'/' + hex + QStringLiteral("/3/movie.mkv")), (Target{hex, 3}));
    EXPECT_EQ(parseTarget(u'/' + hex + QStringLiteral("/+3")), (Target{hex, 3}));
    EXPECT_EQ(parseTarget(QStringLiteral("//") + hex + QStringLiteral("//0//")), (Target{hex, 0}));
    EXPECT_EQ(parseTarget(u'/' + hex + QStringLiteral("/-1/x")), (Target{hex, -1}));
    for (const char *bad : {"/", "/onlyone", "/abc/x/movie.mp4", "/abc/1x", "/abc/99999999999999999999", ""})
        EXPECT_EQ(parseTarget(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST(TargetParsing, OnlyTargetsUnderTheTokenPass)
{
    const QString token = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u'/' + token + QStringLiteral("/abc/0/movie.mkv"), QStringLiteral("/abc/0/movie.mkv")},
        {u'/' + token + u'/', QStringLiteral("/")},
        {u'/' + token, std::nullopt},
        {QStringLiteral("/abc/0/movie.mkv"), std::nullopt},
        {u'/' + token.toUpper() + QStringLiteral("/abc/0"), std::nullopt},
        {u'/' + token.left(31) + QStringLiteral("/abc/0"), std::nullopt},
        {u'/' + token + QStringLiteral("0/abc/0"), std::nullopt},
        {QStringLiteral("//") + token + QStringLiteral("/abc/0"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[target, rest] : cases)
        EXPECT_EQ(targetAfterToken(target, token), rest) << target.toStdString();
    EXPECT_EQ(targetAfterToken(QStringLiteral("//abc/0"), QString()), std::nullopt) << "an empty token admits nothing";
}

TEST(HostCheck, OnlyOurOwnLoopbackNames)
{
    constexpr quint16 port = 41234;
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("127.0.0.1:41234"), true},
        {QStringLiteral("localhost:41234"), true},
        {QStringLiteral("LocalHost:41234"), true},
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("127.0.0.1"), false},
        {QStringLiteral("127.0.0.1:80"), false},
        {QStringLiteral("127.0.0.1:041234"), false},
        {QStringLiteral("evil.example:41234"), false},
        {QStringLiteral("localhost.evil.example:41234"), false},
        {QStringLiteral("127.0.0.2:41234"), false},
        {QStringLiteral("[::1]:41234"), false},
    };
    for (const auto &[host, allowed] : cases)
        EXPECT_EQ(hostAllowed(host, port), allowed) << host.value_or(QStringLiteral("<none>")).toStdString();
    EXPECT_FALSE(hostAllowed(QStringLiteral("127.0.0.1:0"), 0));
}

TEST(ResponseHeads, StatusOnlyHeadsAreExact)
{
    EXPECT_EQ(notFoundHead(), QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(methodNotAllowedHead(), QByteArray("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(rangeNotSatisfiableHead(1234),
              QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1234\r\nContent-Length: 0\r\n\r\n"));
}

TEST(ResponseHeads, ContentHeadLinesInOrder)
{
    EXPECT_EQ(contentHead(true, QStringLiteral("video/mp4"), ByteSpan{0, 99999}, 300000),
              QByteArray("HTTP/1.1 206 Partial Content\r\n"
                         "Content-Type: video/mp4\r\n"
                         "Accept-Ranges: bytes\r\n"
                         "Content-Length: 100000\r\n"
                         "Connection: close\r\n"
                         "Content-Range: bytes 0-99999/300000\r\n"
                         "\r\n"));
    EXPECT_EQ(contentHead(false, QStringLiteral("video/webm"), ByteSpan{0, 9}, 10),
              QByteArray("HTTP/1.1 200 OK\r\n"
                         "Content-Type: video/webm\r\n"
                         "Accept-Ranges: bytes\r\n"
                         "Content-Length: 10\r\n"
                         "Connection: close\r\n"
                         "\r\n"));
}

TEST(NameSegment, EncodesTheLastComponent)
{
    const TextCase cases[] = {
        {"movie.mp4", "movie.mp4"},
        {"Film/Sub/movie.mkv", "movie.mkv"},
        {"My Film (2020).mkv", "My%20Film%20(2020).mkv"},
        {"a?b#c%d.mp4", "a%3Fb%23c%25d.mp4"},
        {"dir/", "dir"},
        {"..", "video"},
        {".", "video"},
        {"x/..", "video"},
        {"", "video"},
        {"/", "video"},
        {"...", "..."},
        {"Ünïcode.mp4", "%C3%9Cn%C3%AFcode.mp4"},
    };
    expectTexts(cases, nameSegment);
}

TEST(NameSegment, KeepsTheAddressOnTheFileThroughUrlParsing)
{
    for (const char *name : {"..", ".", "a/../..", "%2E%2E", "x?y", "#"}) {
        const QUrl url(QStringLiteral("http://127.0.0.1:1/abc/0/") + nameSegment(QString::fromUtf8(name)),
                       QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << name;
        const QUrl normalized = url.adjusted(QUrl::NormalizePathSegments);
        EXPECT_TRUE(normalized.path().startsWith(QStringLiteral("/abc/0/"))) << name << " -> "
                                                                            << normalized.toString().toStdString();
        EXPECT_FALSE(normalized.hasQuery() || normalized.hasFragment()) << name;
    }
}

} // namespace
