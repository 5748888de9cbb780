/*
 * Tests SubtitleManager as a whole. Tracks are offered with reset or addLocal, and a selection
 * loads asynchronously and reports with loadFinished. update or follow then moves the shown cue
 * text along a playhead time in seconds. The fixture writes subtitle files into a temporary folder
 * and waits on a signal counter, so each check runs only after the load it started has published.
 * Failure tests compare exact error strings, including the size cap and HTTP failures from a local
 * test server. The last two tests check steadySpan, the stretch of time around a moment in which
 * the shown text cannot change, both directly and through follow.
 */
#include "engine/torrent_session.h"
#include "playback/subtitle_manager.h"

#include "storage/net.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varmel;
using test::TestHttpServer;
using test::waitUntil;

namespace {

// Counts a signal's emissions.
struct Counter
{
    // The signal is a template parameter, so any SubtitleManager signal pointer fits; the lambda
    // takes no arguments, which Qt accepts whatever the signal carries.
    template <typename Signal>
    Counter(SubtitleManager *manager, Signal signal)
    {
        // context is the receiver, so the connection lives only as long as this Counter: when it
        // goes out of scope, context is destroyed, the connection drops and no later emission
        // writes to a dead count.
        QObject::connect(manager, signal, &context, [this] { ++count; });
    }
    int count = 0;
    QObject context;
};

// Two cues, 1 to 2 s and 4 to 5 s, leaving a gap from 2 to 4 that the first test uses to check the
// blank between cues.
const QByteArray kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:04,000 --> 00:00:05,000\nAgain\n";
// One event whose override block {\b1} the ASS reader must strip, leaving the text Bold.
const QByteArray kAss = "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,{\\b1}Bold\n";

class SubtitleManagerTest : public ::testing::Test
{
protected:
    // If the temporary folder could not be made, every path from writeFile would be unusable, so
    // the test stops here.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Returns the file URL even when the open fails; EXPECT_TRUE records that failure but lets the
    // test go on.
    QUrl writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

    // The name doubles as the file name, so selectedName reports, for example, film.srt.
    SubtitleTrack track(const QString &name, const QByteArray &bytes) { return {name, writeFile(name, bytes)}; }

    // Selects and waits until that load has published.
    void selectAndWait(const std::optional<SubtitleTrack> &t)
    {
        // The counter is connected before select, so an emission during or right after select is
        // not missed.
        Counter finished(&manager, &SubtitleManager::loadFinished);
        manager.select(t);
        ASSERT_TRUE(waitUntil([&] { return finished.count > 0; }));
    }

    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first, before the temporary folder and its files are
    // removed.
    SubtitleManager manager;
};

} // namespace

TEST_F(SubtitleManagerTest, LoadsAFileAndShowsTheCueUnderThePlayhead)
{
    const SubtitleTrack srt = track(QStringLiteral("film.srt"), kSrt);
    manager.reset({srt});
    EXPECT_EQ(manager.trackModel()->rowCount(), 1);
    // reset only offers tracks and selects none, so the index is -1.
    EXPECT_EQ(manager.selectedIndex(), -1);

    selectAndWait(srt);
    EXPECT_EQ(manager.selectedIndex(), 0);
    EXPECT_EQ(manager.selectedName(), QStringLiteral("film.srt"));
    EXPECT_FALSE(manager.error());
    ASSERT_EQ(manager.cues().size(), 2);
    EXPECT_FALSE(manager.currentText()); // the next update shows it

    Counter changed(&manager, &SubtitleManager::currentTextChanged);
    manager.update(2.0); // a cue's end is inclusive
    EXPECT_EQ(manager.currentText(), QStringLiteral("Hello"));
    // 2.5 lies in the gap between 2 and 4, so the text goes from Hello to absent; 3.0 and 3.5 keep
    // it absent and must not emit again.
    manager.update(2.5);
    manager.update(3.0);
    manager.update(3.5);
    EXPECT_FALSE(manager.currentText());
    EXPECT_EQ(changed.count, 2); // between cues "absent" is published once
    manager.update(4.0);
    EXPECT_EQ(manager.currentText(), QStringLiteral("Again"));
}

TEST_F(SubtitleManagerTest, AssFileUsesTheAssReader)
{
    // The upper-case .SSA extension still picks the ASS reader, which shows in the override block
    // being stripped from Bold.
    selectAndWait(track(QStringLiteral("film.SSA"), kAss));
    ASSERT_EQ(manager.cues().size(), 1);
    EXPECT_EQ(manager.cues().first().text, QStringLiteral("Bold"));
}

TEST_F(SubtitleManagerTest, FailuresBecomeTheirMessages)
{
    // No file is written for gone.srt, so the load fails on a missing file.
    selectAndWait(SubtitleTrack{QStringLiteral("gone.srt"), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.srt")))});
    EXPECT_EQ(manager.error(), QStringLiteral("Subtitles failed: The file does not exist."));

    // A readable file with no cue still finishes its load, with an error that names the track.
    selectAndWait(track(QStringLiteral("empty.srt"), "no cues here\n"));
    EXPECT_EQ(manager.error(), QStringLiteral("No subtitle cues found in empty.srt"));
    EXPECT_TRUE(manager.cues().isEmpty());

    // One byte over the cap is refused before anything is read.
    const QUrl big = writeFile(QStringLiteral("big.srt"), {});
    QFile file(big.toLocalFile());
    // resize grows the empty file to kMaxFileBytes + 1 bytes without writing any content.
    ASSERT_TRUE(file.resize(SubtitleManager::kMaxFileBytes + 1));
    selectAndWait(SubtitleTrack{QStringLiteral("big.srt"), big});
    EXPECT_EQ(manager.error(), QStringLiteral("Subtitles failed: The resource exceeds the maximum size."));

    TestHttpServer server;
    server.setRoute(QStringLiteral("/missing.srt"), TestHttpServer::statusReply(404));
    selectAndWait(SubtitleTrack{QStringLiteral("missing.srt"), server.url(QStringLiteral("/missing.srt"))});
    // The expected text is built from NetError, so it follows that type's own wording for a 404.
    EXPECT_EQ(manager.error(), QStringLiteral("Subtitles failed: ") + NetError::http(404).description());
}

// A stream extracts a torrent's subtitle files up to its own limit into
// the cache: the largest it writes loads like any other.
TEST_F(SubtitleManagerTest, TheLargestFileAStreamExtractsLoads)
{
    QByteArray bytes = "1\n00:00:01,000 --> 00:00:02,000\n";
    // Padding with 'a' makes the file exactly kMaxExtractBytes long; the padding is read as the
    // one cue's text. The load succeeds only if the manager's own cap is not below the stream's.
    bytes += QByteArray(TorrentSession::kMaxExtractBytes - bytes.size(), 'a');
    const QUrl largest = writeFile(QStringLiteral("largest.srt"), bytes);
    ASSERT_EQ(QFileInfo(largest.toLocalFile()).size(), TorrentSession::kMaxExtractBytes);
    selectAndWait(SubtitleTrack{QStringLiteral("largest.srt"), largest});
    EXPECT_EQ(manager.error(), std::nullopt);
    EXPECT_EQ(manager.cues().size(), 1);
}

TEST_F(SubtitleManagerTest, RemoteFileIsFetchedAndLatin1Decoded)
{
    TestHttpServer server;
    // A lone \xe9 is not valid UTF-8, so the body is decoded as Latin-1 to é; the short time form
    // 0:01 is accepted as well.
    server.setRoute(QStringLiteral("/a.srt"), TestHttpServer::bytesReply("1\n0:01 --> 0:02\nCaf\xe9\n", "text/plain"));
    selectAndWait(SubtitleTrack{QStringLiteral("a.srt"), server.url(QStringLiteral("/a.srt"))});
    ASSERT_EQ(manager.cues().size(), 1);
    EXPECT_EQ(manager.cues().first().text, QStringLiteral("Caf\u00e9"));
}

TEST_F(SubtitleManagerTest, NewerSelectionWinsOverASlowFetch)
{
    TestHttpServer server;
    TestHttpServer::Reply slow = TestHttpServer::statusReply(500);
    // A 500 reply held back 500 ms keeps A's fetch in flight while B is selected and loaded from
    // disk.
    slow.delayMs = 500;
    server.setRoute(QStringLiteral("/slow.srt"), slow);
    const SubtitleTrack a{QStringLiteral("slow.srt"), server.url(QStringLiteral("/slow.srt"))};
    const SubtitleTrack b = track(QStringLiteral("b.srt"), kSrt);

    Counter errors(&manager, &SubtitleManager::errorChanged);
    manager.select(a);
    selectAndWait(b);
    // Waiting until the request reaches the server proves A's fetch really started, so the check
    // below is about a stale result rather than an unsent request.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/slow.srt")) == 1; }));
    // Give A's failure every chance to arrive; it must publish nothing.
    Counter finished(&manager, &SubtitleManager::loadFinished);
    // This 2000 ms wait must time out: A's late failure would emit loadFinished if it were not
    // dropped.
    EXPECT_FALSE(waitUntil([&] { return finished.count > 0; }, 2000));
    EXPECT_EQ(manager.selected(), b);
    EXPECT_EQ(manager.cues().size(), 2);
    EXPECT_FALSE(manager.error());
    // No errorChanged at all means A's failure never showed, not even for a moment.
    EXPECT_EQ(errors.count, 0);
}

TEST_F(SubtitleManagerTest, ResetDropsALoadInFlightAndClearsEverything)
{
    const SubtitleTrack srt = track(QStringLiteral("film.srt"), kSrt);
    selectAndWait(srt);
    // 1.5 lies inside the first cue, so there is text for reset to clear.
    manager.update(1.5);
    ASSERT_TRUE(manager.currentText());

    Counter finished(&manager, &SubtitleManager::loadFinished);
    // A second load of the same track starts and is reset at once, so reset has to cancel a load
    // in flight; the 1000 ms wait below must time out.
    manager.select(srt);
    manager.reset({});
    EXPECT_FALSE(waitUntil([&] { return finished.count > 0; }, 1000));
    EXPECT_FALSE(manager.selected());
    EXPECT_FALSE(manager.currentText());
    EXPECT_FALSE(manager.error());
    EXPECT_TRUE(manager.cues().isEmpty());
    EXPECT_EQ(manager.trackModel()->rowCount(), 0);
    EXPECT_FALSE(manager.isLoading());
}

TEST_F(SubtitleManagerTest, AddLocalOffersOnceAndSelects)
{
    const QUrl url = writeFile(QStringLiteral("mine.srt"), kSrt);
    Counter finished(&manager, &SubtitleManager::loadFinished);
    // Adding the same URL twice offers it once, and the single loadFinished waited for shows it
    // was selected too.
    manager.addLocal(url);
    manager.addLocal(url);
    ASSERT_TRUE(waitUntil([&] { return finished.count > 0; }));
    EXPECT_EQ(manager.tracks(), (QList<SubtitleTrack>{{QStringLiteral("mine.srt"), url}}));
    EXPECT_EQ(manager.selectedIndex(), 0);

    // Only files the user picked on this computer.
    manager.addLocal(QUrl(QStringLiteral("https://example.invalid/x.srt")));
    EXPECT_EQ(manager.tracks().size(), 1);
}

TEST_F(SubtitleManagerTest, MenuIndexIsCheckedAgainstTheOfferedTracks)
{
    const SubtitleTrack srt = track(QStringLiteral("film.srt"), kSrt);
    manager.reset({srt});
    // 5 and -2 lie outside the offered rows and are not -1, so the selection stays empty.
    manager.selectIndex(5);
    manager.selectIndex(-2);
    EXPECT_FALSE(manager.selected());
    manager.selectIndex(0);
    EXPECT_EQ(manager.selected(), srt);
    // -1 clears the selection.
    manager.selectIndex(-1);
    EXPECT_FALSE(manager.selected());
}

TEST(SubtitleSteadySpan, TheTextHoldsBetweenOneCueChangeAndTheNext)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // after(t) is the next double above t, used where a span starts just past a cue end, since cue
    // ends are inclusive.
    const auto after = [](double t) { return std::nextafter(t, kInf); };
    // Back to back at 2, a gap from 3 to 4, and an overlap from 5.
    const QList<SubtitleCue> cues{{1, 2, "a"}, {2, 3, "b"}, {4, 6, "c"}, {5, 7, "d"}};
    struct Case
    {
        double time;
        SubtitleManager::SteadySpan span;
    } cases[] = {
        {0, {-kInf, 1}},           {1, {1, 2}},                 {2, {2, after(2)}},
        {after(2), {after(2), after(3)}}, {3.5, {after(3), 4}}, {5.5, {5, after(6)}},
        {9, {after(7), kInf}},
    };
    // Spans are half-open [start, end). At exactly 2, cue a (inclusive end) and cue b both show,
    // so that text holds only at 2 and its span ends at after(2). From after(2), b alone shows
    // until 3 inclusive. At 5.5, c and d overlap from d's start at 5 through c's end at 6.
    for (const Case &c : cases)
        EXPECT_EQ(SubtitleManager::steadySpan(cues, c.time), c.span) << c.time;
    // With no cues the text never changes, so the span covers all time.
    EXPECT_EQ(SubtitleManager::steadySpan({}, 3), (SubtitleManager::SteadySpan{-kInf, kInf}));
}

TEST(SubtitleSteadySpan, FollowingTheClockChangesTheTextOnlyAtCueEdges)
{
    SubtitleManager manager;
    QTemporaryDir dir;
    QFile file(dir.filePath("cues.srt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:02,000 --> 00:00:03,000\ntwo\n");
    file.close();
    const SubtitleTrack track{"cues.srt", QUrl::fromLocalFile(file.fileName())};
    manager.reset({track});
    Counter finished(&manager, &SubtitleManager::loadFinished);
    manager.select(track);
    ASSERT_TRUE(waitUntil([&] { return finished.count == 1; }));

    Counter changes(&manager, &SubtitleManager::currentTextChanged);
    QStringList seen;
    // Steps of 0.04 s from 0.5 to 3.5 cross the cue edges at 1, 2 and 3.
    for (double t = 0.5; t < 3.5; t += 0.04) {
        manager.follow(t);
        const QString text = manager.currentTextOrEmpty();
        // Only changes are recorded, so seen lists the texts in the order they appeared.
        if (seen.isEmpty() || seen.last() != text)
            seen.append(text);
    }
    EXPECT_EQ(seen, (QStringList{"", "one", "two", ""}));
    // Three changes: empty to one, one to two, two to empty; repeated follow calls inside one span
    // emit nothing.
    EXPECT_EQ(changes.count, 3);
    // Back in time (a seek) finds the cue there.
    manager.follow(1.5);
    EXPECT_EQ(manager.currentTextOrEmpty(), "one");
}
