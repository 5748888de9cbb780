// SIGTERM, SIGINT and SIGHUP reach the event loop as a request to quit, once;
// a second signal then acts as usual, and ends the program also while its
// event loop hangs.

#include "shell/quit_signals.h"

#include "support/processes.h"
#include "support/wait_until.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using namespace varmel;
using namespace varmel::test;

namespace {

void (*currentHandler(int signal))(int)
{
    struct sigaction action{};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// Whether `signal` waits to be delivered to `pid`, for the process or one of
// its threads; nothing once the process is gone.
bool isPending(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const quint64 bit = quint64(1) << (signal - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & bit)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(QuitSignals, EachQuitSignalBecomesOneQuitInTheEventLoop)
{
    for (const int signal : QuitSignals::kSignals) {
        SCOPED_TRACE(::strsignal(signal));
        QuitSignals quit;
        ASSERT_TRUE(quit.isInstalled());
        QList<int> received;
        QObject::connect(&quit, &QuitSignals::received, &quit, [&](int number) { received.append(number); });
        for (const int each : QuitSignals::kSignals)
            EXPECT_NE(currentHandler(each), SIG_DFL);

        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ASSERT_TRUE(waitUntil([&] { return received.size() > 0; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first(), signal);
        // The next one would end the process as usual.
        for (const int each : QuitSignals::kSignals)
            EXPECT_EQ(currentHandler(each), SIG_DFL);
    }
}

TEST(QuitSignals, LeavesTheDefaultsWhenGone)
{
    {
        QuitSignals quit;
        EXPECT_TRUE(quit.isInstalled());
        QuitSignals second; // one per process
        EXPECT_FALSE(second.isInstalled());
    }
    for (const int signal : QuitSignals::kSignals)
        EXPECT_EQ(currentHandler(signal), SIG_DFL);
    QuitSignals again;
    EXPECT_TRUE(again.isInstalled());
}

TEST(QuitSignals, ASecondSignalEndsAProgramWhoseEventLoopHangs)
{
    struct Case {
        int first;
        int second;
    };
    const Case cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGHUP}, {SIGTERM, SIGINT}, {SIGHUP, SIGTERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 then %2").arg(::strsignal(c.first), ::strsignal(c.second)).toStdString());
        QProcess child;
        dieWithParent(child);
        child.start(QStringLiteral(VARMEL_QUIT_SIGNALS_CHILD), {});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return child.readAllStandardOutput().contains("ready"); }));

        ASSERT_EQ(::kill(pid_t(child.processId()), c.first), 0);
        // Two equal signals still pending would be taken as one.
        ASSERT_TRUE(waitUntil([&] { return !isPending(child.processId(), c.first); }));
        ASSERT_EQ(::kill(pid_t(child.processId()), c.second), 0);

        const bool ended = child.waitForFinished(30'000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        // Once the first signal has left the pending set its handler may
        // still be about to run on one thread while the second runs on
        // another, so either may be the one counted second.
        EXPECT_TRUE(child.exitCode() == QuitSignals::kExitStatusBase + c.second
                    || child.exitCode() == QuitSignals::kExitStatusBase + c.first)
            << "exit code " << child.exitCode();
    }
}
