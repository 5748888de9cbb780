// SIGTERM, SIGINT and SIGHUP reach the event loop as a request to quit, once;
// the other kinds arriving with it (a logout sends SIGTERM and SIGHUP) and
// repeats arriving together (`kill; kill`) are the same request, and a SIGINT
// or SIGTERM repeated after the quit's grace period ends the program at once,
// also while its event loop hangs. A closed terminal's second SIGHUP, however
// late, is the same request.

#include "shell/quit_signals.h"

#include "support/processes.h"
#include "support/wait_until.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <csignal>
#include <vector>

#include <unistd.h>

using namespace varmel;
using namespace varmel::test;
using namespace std::chrono_literals;

namespace {

void (*currentHandler(int signal))(int)
{
    struct sigaction action{};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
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
    constexpr auto grace = QuitSignals::kQuitGrace;
    struct Case {
        QuitSignals::Taken before;
        int signal;
        std::chrono::nanoseconds sinceFirst;
        Action action;
    };
    const Case cases[] = {
        {taken({}), SIGTERM, 0ns, Action::quit},
        {taken({}), SIGINT, 0ns, Action::quit},
        {taken({}), SIGHUP, 0ns, Action::quit},
        // A logout: SIGTERM and SIGHUP together, in either order, or apart.
        {taken({SIGTERM}), SIGHUP, 1ms, Action::sameRequest},
        {taken({SIGHUP}), SIGTERM, 1ms, Action::sameRequest},
        {taken({SIGTERM}), SIGHUP, 10s, Action::sameRequest},
        {taken({SIGTERM, SIGHUP}), SIGINT, 10s, Action::sameRequest},
        // A closed terminal: SIGHUP twice, a millisecond apart; a script's
        // `kill; kill`; anything within the grace period.
        {taken({SIGHUP}), SIGHUP, 1ms, Action::sameRequest},
        {taken({SIGTERM}), SIGTERM, 0ns, Action::sameRequest},
        {taken({SIGTERM, SIGHUP}), SIGHUP, 1ms, Action::sameRequest},
        {taken({SIGINT}), SIGINT, grace - 1ns, Action::sameRequest},
        // A terminal whose shell ends late (an exit trap, a slow disk) sends
        // its second SIGHUP after the grace: still the terminal, not a person.
        {taken({SIGHUP}), SIGHUP, grace, Action::sameRequest},
        {taken({SIGHUP}), SIGHUP, 310ms, Action::sameRequest},
        {taken({SIGHUP}), SIGHUP, 1h, Action::sameRequest},
        {taken({SIGTERM, SIGHUP}), SIGHUP, 1s, Action::sameRequest},
        {taken({SIGINT, SIGHUP}), SIGHUP, 1s, Action::sameRequest},
        // The same SIGINT or SIGTERM once the quit has had its time: the
        // quit hangs.
        {taken({SIGINT}), SIGINT, grace, Action::exitNow},
        {taken({SIGINT}), SIGINT, 300ms, Action::exitNow}, // Ctrl+C twice
        {taken({SIGTERM}), SIGTERM, 1s, Action::exitNow},
        {taken({SIGHUP, SIGINT}), SIGINT, 1s, Action::exitNow},
        {taken({SIGTERM, SIGINT, SIGHUP}), SIGINT, 1h, Action::exitNow},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QuitSignals::actionFor(c.before, c.signal, c.sinceFirst), c.action)
            << "taken " << c.before << ", then " << ::strsignal(c.signal) << " " << c.sinceFirst.count()
            << " ns after the first";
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

// The program goes on ending after the handlers (its socket is removed
// later): a terminal's second SIGHUP then must not kill it. SIGINT and
// SIGTERM end it as ever.
TEST(QuitSignals, AHangUpAfterAQuitIsIgnoredOnceTheHandlersAreGone)
{
    {
        QuitSignals quit;
        ASSERT_TRUE(quit.isInstalled());
        bool received = false;
        QObject::connect(&quit, &QuitSignals::received, &quit, [&] { received = true; });
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(waitUntil([&] { return received; }));
    }
    EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGINT), SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

// A program whose event loop hangs after the first quit signal ends when a
// signal is repeated after the grace period, and not before: the exit status
// names the repeated one, whichever order the handlers of signals sent
// together ran in, and a repeat sent at once is the same request.
TEST(QuitSignals, ARepeatedSignalEndsAProgramWhoseEventLoopHangs)
{
    struct Send {
        int signal;
        bool afterGrace; // sent once the grace period has passed since the last
    };
    struct Case {
        std::vector<Send> sent;
        int ends; // the signal in the exit status
    };
    const Case cases[] = {
        {{{SIGTERM, false}, {SIGTERM, true}}, SIGTERM},
        {{{SIGINT, false}, {SIGINT, true}}, SIGINT},
        // Another kind first is the same request: only the repeat ends it.
        {{{SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}}, SIGTERM},
        {{{SIGHUP, false}, {SIGTERM, false}, {SIGTERM, true}}, SIGTERM},
        {{{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGINT, true}}, SIGINT},
        // Repeats sent together are one request: the program ends only at
        // the later repeat of another kind.
        {{{SIGHUP, false}, {SIGHUP, false}, {SIGINT, true}, {SIGINT, true}}, SIGINT},
        {{{SIGTERM, false}, {SIGTERM, false}, {SIGINT, true}, {SIGINT, true}}, SIGINT},
        // A hang-up repeated late is the terminal's: only Ctrl+C twice ends it.
        {{{SIGHUP, false}, {SIGHUP, true}, {SIGHUP, true}, {SIGINT, true}, {SIGINT, true}}, SIGINT},
        {{{SIGTERM, false}, {SIGHUP, true}, {SIGHUP, true}, {SIGTERM, true}}, SIGTERM},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const Send &send : c.sent)
            names.append(QString::fromLocal8Bit(::strsignal(send.signal)) + (send.afterGrace ? QStringLiteral(" later") : QString()));
        SCOPED_TRACE(names.join(QStringLiteral(", ")).toStdString());
        QProcess child;
        dieWithParent(child);
        child.start(QStringLiteral(VARMEL_QUIT_SIGNALS_CHILD), {});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return child.readAllStandardOutput().contains("ready"); }));

        QElapsedTimer sinceLast;
        for (const Send &send : c.sent) {
            // Measured from when the last signal was taken, which its handler
            // starts with: twice the grace leaves it room to read the clock.
            if (send.afterGrace) {
                const auto wait = std::chrono::milliseconds(2 * QuitSignals::kQuitGrace).count() - sinceLast.elapsed();
                if (wait > 0)
                    QThread::msleep(wait);
            }
            ASSERT_EQ(child.state(), QProcess::Running);
            ASSERT_EQ(::kill(pid_t(child.processId()), send.signal), 0);
            // Two equal signals still pending would be taken as one.
            ASSERT_TRUE(waitUntilTaken(child.processId(), send.signal));
            sinceLast.start();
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
