#include "engine/stream_buffer.h"

#include <QBitArray>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <numeric>

using namespace varmel;

namespace {

constexpr qint64 MiB = 1024 * 1024;

std::vector<qint64> range(qint64 first, qint64 last)
{
    std::vector<qint64> out(size_t(last - first + 1));
    std::iota(out.begin(), out.end(), first);
    return out;
}

std::vector<qint64> concat(std::initializer_list<std::vector<qint64>> parts)
{
    std::vector<qint64> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The worked example: a 100 MiB file at payload offset 5,500,000 in a torrent
// of 120 pieces of 1 MiB.
StreamBuffer example()
{
    return StreamBuffer{5'500'000, 100 * MiB, MiB, 120, {}, 0, {}};
}

} // namespace

struct PiecesCase
{
    const char *what;
    StreamBuffer buffer;
    qint64 relStart;
    qint64 length;
    std::vector<qint64> expected;
};

void PrintTo(const PiecesCase &c, std::ostream *os) { *os << c.what; }

class StreamBufferPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(StreamBufferPieces, CoverTheRange)
{
    const PiecesCase &c = GetParam();
    EXPECT_EQ(c.buffer.pieces(c.relStart, c.length), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamBufferPieces,
    ::testing::Values(
        PiecesCase{"opening window", example(), 0, 8 * MiB, range(5, 13)},
        PiecesCase{"tail window", example(), 97 * MiB, 3 * MiB, range(102, 105)},
        PiecesCase{"zero length", example(), 0, 0, {}},
        PiecesCase{"negative length", example(), 0, -5, {}},
        PiecesCase{"empty file", StreamBuffer{0, 0, MiB, 4, {}, 0, {}}, 0, 10, {}},
        PiecesCase{"wholly after the end gives the last piece", example(), 200 * MiB, 10, {105}},
        PiecesCase{"wholly before the start gives the first piece", example(), -50 * MiB, 10, {5}},
        PiecesCase{"one byte", StreamBuffer{0, 10, 4, 3, {}, 0, {}}, 4, 1, {1}},
        PiecesCase{"clamped to the piece count", StreamBuffer{0, 100, 10, 5, {}, 0, {}}, 0, 100, range(0, 4)},
        PiecesCase{"first beyond the piece count", StreamBuffer{100, 100, 10, 5, {}, 0, {}}, 0, 100, {}},
        PiecesCase{"extreme arguments do not overflow", example(), std::numeric_limits<qint64>::max(),
                   std::numeric_limits<qint64>::max(), {105}}));

TEST(StreamBuffer, PriorityOrderOfTheWorkedExample)
{
    const std::vector<qint64> order = example().priorityOrder();
    EXPECT_EQ(order, concat({range(5, 13), range(102, 105), range(14, 101)}));
    EXPECT_EQ(order.size(), 101u);
}

TEST(StreamBuffer, TailReadComesBeforeTheOpeningWindow)
{
    // The player reads the index in the last 1 MiB: those pieces first, the
    // windows and the rest as before, each piece once.
    StreamBuffer buffer = example();
    buffer.tailRead = 99 * MiB;
    EXPECT_EQ(buffer.priorityOrder(), concat({range(104, 105), range(5, 13), range(102, 103), range(14, 101)}));
    // The windows, and so the readiness, are those of the playhead.
    EXPECT_EQ(buffer.windowPieces(), example().windowPieces());
}

TEST(StreamBuffer, ProgressCountsOnlyTheTwoWindows)
{
    StreamBuffer buffer = example();
    std::vector<bool> have(120, false);
    EXPECT_LT(buffer.progress(have), 1.0);
    for (qint64 i : concat({range(5, 13), range(102, 105)}))
        have[size_t(i)] = true;
    EXPECT_EQ(buffer.progress(have), 1.0);

    QBitArray bits(120);
    for (qint64 i : concat({range(5, 13), range(102, 105)}))
        bits.setBit(qsizetype(i));
    EXPECT_EQ(buffer.progress(bits), 1.0);

    // Moving the playhead opens a new window that is missing.
    buffer.playhead = 60 * MiB;
    EXPECT_LT(buffer.progress(have), 1.0);
    const std::vector<qint64> order = buffer.priorityOrder();
    EXPECT_EQ(order.front(), 65);
    const std::vector<qint64> window = buffer.pieces(buffer.playhead, StreamBuffer::kOpeningWindow);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), order.begin()));
    EXPECT_EQ(std::vector<qint64>(order.begin() + qsizetype(window.size()),
                                  order.begin() + qsizetype(window.size()) + 4),
              range(102, 105));
    // Pieces before the playhead come last, ascending.
    EXPECT_EQ(std::vector<qint64>(order.end() - 60, order.end()), range(5, 64));
    EXPECT_EQ(order.size(), 101u);
}

TEST(StreamBuffer, IndexBeyondTheFlagsCountsAsMissing)
{
    const StreamBuffer buffer{0, 10, 4, 3, {}, 0, {}};
    EXPECT_NEAR(buffer.progress(std::vector<bool>{true, true}), 2.0 / 3.0, 1e-12);
    EXPECT_EQ(buffer.progress(std::vector<bool>{}), 0.0);
}

TEST(StreamBuffer, EmptyFileHasNoWindow)
{
    const StreamBuffer buffer{50, 0, 10, 20, {7, 3, 7}, 0, {}};
    EXPECT_EQ(buffer.progress(std::vector<bool>{}), 1.0);
    EXPECT_EQ(buffer.priorityOrder(), (std::vector<qint64>{7, 3}));
}

TEST(StreamBuffer, ShortFilesWindowsAndExtraPieces)
{
    // 2 MiB file: the tail starts at byte 0 and the opening window reaches the end.
    const StreamBuffer small{0, 2 * MiB, MiB / 2, 4, {}, 0, {}};
    EXPECT_EQ(small.pieces(0, StreamBuffer::kOpeningWindow), range(0, 3));
    EXPECT_EQ(small.priorityOrder(), range(0, 3));
    // With the playhead in the last piece, the tail window still reaches back
    // to byte 0: every piece is needed before the stream is ready.
    StreamBuffer late = small;
    late.playhead = 2 * MiB - 1;
    EXPECT_EQ(late.priorityOrder(), (std::vector<qint64>{3, 0, 1, 2}));
    EXPECT_EQ(late.progress(std::vector<bool>{false, true, true, true}), 0.75);

    // Extra pieces (subtitles in another file) follow the windows, once each,
    // and only they may lie outside the streamed file.
    const StreamBuffer withExtras{0, 20 * MiB, MiB, 25, {22, 3, 22, 24}, 0, {}};
    const std::vector<qint64> order = withExtras.priorityOrder();
    EXPECT_EQ(order, concat({range(0, 7), range(17, 19), {22, 24}, range(8, 16)}));
}

TEST(StreamBuffer, TailProbeOnlyInTheTailOfFilesLongerThan6MiB)
{
    struct Case
    {
        const char *what;
        qint64 fileLength;
        qint64 position;
        bool probe;
    };
    const Case cases[] = {
        {"first byte of the tail of 100 MiB", 100 * MiB, 97 * MiB, true},
        {"last byte of 100 MiB", 100 * MiB, 100 * MiB - 1, true},
        {"past the end of 100 MiB", 100 * MiB, 100 * MiB + 5, true},
        {"just before the tail of 100 MiB", 100 * MiB, 97 * MiB - 1, false},
        {"start of 100 MiB", 100 * MiB, 0, false},
        {"tail of exactly 6 MiB", 6 * MiB, 5 * MiB, false},
        {"tail of 6 MiB + 1", 6 * MiB + 1, 3 * MiB + 1, true},
        {"tail of 5 MiB", 5 * MiB, 4 * MiB, false},
        {"empty file", 0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StreamBuffer::isTailProbe(c.fileLength, c.position), c.probe) << c.what;
}
