// SIGTERM, SIGINT and SIGHUP reach the event loop as a request to quit, once;
// the other kinds arriving with it (a logout sends SIGTERM and SIGHUP) are
// the same request, and a signal repeated ends the program at once, also
// while its event loop hangs.

#include "shell/quit_signals.h"

#include "support/processes.h"
#include "support/wait_until.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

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

TEST(QuitSignals, WhatEachSignalDoes)
{
    using Action = QuitSignals::Action;
    const auto taken = [](std::initializer_list<int> sent) {
        QuitSignals::Taken bits = 0;
        for (const int signal : sent)
            bits |= QuitSignals::bitOf(signal);
        return bits;
    };
    struct Case {
        QuitSignals::Taken before;
        int signal;
        Action action;
    };
    const Case cases[] = {
        {taken({}), SIGTERM, Action::quit},
        {taken({}), SIGINT, Action::quit},
        {taken({}), SIGHUP, Action::quit},
        // A logout: SIGTERM and SIGHUP together, in either order.
        {taken({SIGTERM}), SIGHUP, Action::sameRequest},
        {taken({SIGHUP}), SIGTERM, Action::sameRequest},
        {taken({SIGTERM, SIGHUP}), SIGINT, Action::sameRequest},
        // The same signal again: the quit hangs.
        {taken({SIGTERM}), SIGTERM, Action::exitNow},
        {taken({SIGINT}), SIGINT, Action::exitNow},
        {taken({SIGHUP}), SIGHUP, Action::exitNow},
        {taken({SIGTERM, SIGHUP}), SIGHUP, Action::exitNow},
        {taken({SIGTERM, SIGINT, SIGHUP}), SIGINT, Action::exitNow},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QuitSignals::actionFor(c.before, c.signal), c.action)
            << "taken " << c.before << ", then " << ::strsignal(c.signal);
    }
}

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
        // The other kinds after it are the same request; the handlers stay
        // for a repeat.
        for (const int other : QuitSignals::kSignals) {
            if (other != signal) {
                ASSERT_EQ(::kill(::getpid(), other), 0);
                ASSERT_TRUE(waitUntil([&] { return !isPending(::getpid(), other); }));
            }
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first(), signal);
        for (const int each : QuitSignals::kSignals)
            EXPECT_NE(currentHandler(each), SIG_DFL);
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

// A program whose event loop hangs after the first quit signal ends when a
// signal is repeated, and not before: the exit status names the repeated
// one, whichever order the handlers of signals sent together ran in.
TEST(QuitSignals, ARepeatedSignalEndsAProgramWhoseEventLoopHangs)
{
    struct Case {
        std::vector<int> sent;
        int ends; // the signal in the exit status
    };
    const Case cases[] = {
        {{SIGTERM, SIGTERM}, SIGTERM},
        {{SIGINT, SIGINT}, SIGINT},
        {{SIGHUP, SIGHUP}, SIGHUP},
        // Another kind first is the same request: only the repeat ends it.
        {{SIGTERM, SIGHUP, SIGTERM}, SIGTERM},
        {{SIGHUP, SIGTERM, SIGHUP}, SIGHUP},
        {{SIGTERM, SIGINT, SIGHUP, SIGINT}, SIGINT},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const int signal : c.sent)
            names.append(QString::fromLocal8Bit(::strsignal(signal)));
        SCOPED_TRACE(names.join(QStringLiteral(", ")).toStdString());
        QProcess child;
        dieWithParent(child);
        child.start(QStringLiteral(VARMEL_QUIT_SIGNALS_CHILD), {});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return child.readAllStandardOutput().contains("ready"); }));

        for (const int signal : c.sent) {
            ASSERT_EQ(child.state(), QProcess::Running);
            ASSERT_EQ(::kill(pid_t(child.processId()), signal), 0);
            // Two equal signals still pending would be taken as one.
            ASSERT_TRUE(waitUntil([&] { return !isPending(child.processId(), signal); }));
        }

        // (The waits above run the event loop: it may have seen the end.)
        const bool ended = child.state() == QProcess::NotRunning || child.waitForFinished(30'000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), QuitSignals::kExitStatusBase + c.ends) << "exit code " << child.exitCode();
    }
}
