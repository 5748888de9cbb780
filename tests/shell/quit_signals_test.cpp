// SIGTERM, SIGINT and SIGHUP reach the event loop as a request to quit, once;
// a second signal then acts as usual.

#include "shell/quit_signals.h"

#include "support/wait_until.h"

#include <QList>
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

        // Two at once still ask for one quit.
        ASSERT_EQ(::kill(::getpid(), signal), 0);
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
