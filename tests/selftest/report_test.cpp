/*
 * Tests the self-test's report, watchdog and command-line switch. Report formats each check as one
 * PASS or FAIL line and writes it at once. It counts failures, can force a named check to fail,
 * and on finish exits with 0 or 1 after deleting the folders registered with it. The watchdog is
 * armed per step and calls back when a step overruns, and the report then abandons the run. The
 * runs that end the process use forked death tests.
 */
#include "selftest/report.h"
#include "selftest/self_tests.h"
#include "selftest/watchdog.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace varmel::SelfTests;

namespace {

// What a report wrote to its file.
QString written(std::FILE *file)
{
    // The report and this reader share one FILE, so buffered output must be flushed and the
    // position moved back to the start before reading.
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, qsizetype(n));
    return QString::fromUtf8(bytes);
}

TEST(SelfTestReport, LineFormat)
{
    // A PASS line drops its detail even when one is given, and a FAIL line adds " — detail" only
    // when the detail is not empty.
    const struct
    {
        bool ok;
        const char *detail;
        const char *expected;
    } cases[] = {
        {true, "", "PASS  Name"},
        {true, "hidden", "PASS  Name"},
        {false, "", "FAIL  Name"},
        {false, "3 results", "FAIL  Name \u2014 3 results"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Report::line(c.ok, QStringLiteral("Name"), QString::fromUtf8(c.detail)), QString::fromUtf8(c.expected))
            << c.expected;
    }
}

TEST(SelfTestReport, ChecksPrintAtOnceAndCountFailures)
{
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Report report(file);
    // With no checks yet, the summary already reads as a pass.
    EXPECT_EQ(report.summary(), QStringLiteral("ALL TESTS PASSED"));
    report.check(true, QStringLiteral("a"), QStringLiteral("not shown"));
    report.check(false, QStringLiteral("b"));
    report.check(false, QStringLiteral("c"), QStringLiteral("why"));
    EXPECT_EQ(written(file), QStringLiteral("PASS  a\nFAIL  b\nFAIL  c \u2014 why\n"));
    EXPECT_EQ(report.failures(), 2);
    EXPECT_EQ(report.summary(), QStringLiteral("2 TEST(S) FAILED"));
    std::fclose(file);
}

TEST(SelfTestReport, ForcedFailureFailsOnlyTheNamedCheck)
{
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The second argument names one check to fail whatever its outcome; the check before it, with
    // a different name, still passes.
    Report report(file, QStringLiteral("JSON detected"));
    report.check(true, QStringLiteral("XML detected"));
    report.check(true, QStringLiteral("JSON detected"));
    EXPECT_EQ(written(file),
              QStringLiteral("PASS  XML detected\nFAIL  JSON detected \u2014 forced by VARMEL_SELFTEST_FAIL\n"));
    EXPECT_EQ(report.summary(), QStringLiteral("1 TEST(S) FAILED"));
    std::fclose(file);
}

// The runs below have threads (Qt's, the watchdog's): fork and re-run.
class SelfTestReportDeathTest : public testing::Test
{
protected:
    // The threadsafe style re-runs the test binary for each death test instead of forking the
    // threaded process as it stands.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(SelfTestReportDeathTest, FinishExitsWithTheOutcomeAndRemovesTheRunsFolders)
{
    QTemporaryDir made;
    ASSERT_TRUE(made.isValid());
    // Auto-removal is turned off, so the folder can only be gone afterwards because finish()
    // deleted it in the child process.
    made.setAutoRemove(false);
    const QString folder = made.path();
    EXPECT_EXIT(
        {
            Report report(stderr);
            report.removeOnExit(folder);
            report.check(true, QStringLiteral("fine"));
            report.finish();
        },
        testing::ExitedWithCode(0), "PASS  fine\nALL TESTS PASSED\n");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EXIT(
        {
            Report report(stderr);
            report.check(false, QStringLiteral("broken"));
            report.finish();
        },
        testing::ExitedWithCode(1), "FAIL  broken\n1 TEST\\(S\\) FAILED\n");
}

// A step that never ends: the watchdog prints its failing line and the
// summary and ends the run with 1, even while the main thread is blocked.
TEST(SelfTestReportDeathTest, WatchdogFailsAHungStep)
{
    // The main thread sleeps forever after step(), so only the watchdog thread can print the
    // failing line and the summary and end the process with 1.
    EXPECT_EXIT(
        {
            Report report(stderr);
            Watchdog watchdog([&report](const QString &name, std::chrono::seconds limit) {
                report.abandon(name, QStringLiteral("no answer within %1 s").arg(limit.count()));
            });
            report.setWatchdog(&watchdog);
            report.check(true, QStringLiteral("before"));
            report.step(QStringLiteral("Server: seek"), std::chrono::seconds(1));
            for (;;)
                QThread::sleep(1);
        },
        testing::ExitedWithCode(1),
        "PASS  before\nFAIL  Server: seek \u2014 no answer within 1 s\n1 TEST\\(S\\) FAILED\n");
}

// The second arm() replaces the one-second deadline. Waiting 1.5 s, past that first deadline,
// shows it no longer fires once the watchdog is disarmed.
TEST(SelfTestWatchdog, ArmingAgainMovesTheDeadlineAndDisarmingStopsIt)
{
    std::atomic<int> expired{0};
    Watchdog watchdog([&](const QString &, std::chrono::seconds) { ++expired; });
    watchdog.arm(QStringLiteral("a"), std::chrono::seconds(1));
    watchdog.arm(QStringLiteral("b"), std::chrono::seconds(3600));
    watchdog.disarm();
    QThread::msleep(1500);
    EXPECT_EQ(expired.load(), 0);
}

// The switch may appear at any position but must match exactly: no other case, no single dash, no
// value and no surrounding spaces.
TEST(SelfTestArguments, OnlyTheExactWordStartsTheSelfTest)
{
    const struct
    {
        std::vector<const char *> args;
        bool expected;
    } cases[] = {
        {{"varmel", "--selftest"}, true},
        {{"varmel", "--selftest", "x"}, true},
        {{"varmel", "x", "--selftest"}, true},
        {{"varmel"}, false},
        {{"varmel", "--SELFTEST"}, false},
        {{"varmel", "-selftest"}, false},
        {{"varmel", "--selftest=1"}, false},
        {{"varmel", " --selftest"}, false},
    };
    for (const auto &c : cases) {
        // requested() takes mutable char pointers like main's argv, so the string literals are
        // cast for the call.
        std::vector<char *> argv;
        for (const char *arg : c.args)
            argv.push_back(const_cast<char *>(arg));
        EXPECT_EQ(requested(int(argv.size()), argv.data()), c.expected) << c.args.back();
    }
}

} // namespace
