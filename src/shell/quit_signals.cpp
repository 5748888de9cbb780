#include "shell/quit_signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varmel {

namespace {

// The pipe's ends: [0] written by the handler, [1] read by the event loop.
int g_pipe[2] = {-1, -1};
// The quit signals taken by the handler since it was installed, a bit each.
// Handlers of different signals may interrupt one another, so it is atomic.
std::atomic<QuitSignals::Taken> g_taken{0};
// When the first of them arrived, in nanoseconds on the monotonic clock.
constexpr std::int64_t kNoneYet = INT64_MIN;
std::atomic<std::int64_t> g_firstAt{kNoneYet};
static_assert(std::atomic<QuitSignals::Taken>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::all_of(QuitSignals::kSignals.begin(), QuitSignals::kSignals.end(),
                          [](int signal) { return signal > 0 && signal < int(sizeof(QuitSignals::Taken) * 8); }),
              "every quit signal has its bit");

void onSignal(int signal)
{
    // Only async-signal-safe calls here (clock_gettime is one).
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t at = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    std::int64_t first = kNoneYet;
    if (g_firstAt.compare_exchange_strong(first, at))
        first = at;
    const QuitSignals::Taken before = g_taken.fetch_or(QuitSignals::bitOf(signal));
    const QuitSignals::Action action
        = QuitSignals::actionFor(before, signal, std::chrono::nanoseconds(at > first ? at - first : 0));
    if (action == QuitSignals::Action::exitNow)
        ::_exit(QuitSignals::kExitStatusBase + signal);
    if (action != QuitSignals::Action::quit)
        return;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &number, 1);
    errno = saved;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] >= 0)
        return; // another instance has the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    g_taken = 0;
    g_firstAt = kNoneYet;
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    for (const int signal : kSignals)
        setHandler(signal, onSignal);
    m_installed = true;
}

QuitSignals::~QuitSignals()
{
    if (!m_installed)
        return;
    // The program goes on ending after this (the socket is removed later):
    // the terminal's second hang-up may still come, and must not kill it.
    const bool quitting = g_taken != 0;
    for (const int signal : kSignals)
        setHandler(signal, quitting && !repeatEndsAtOnce(signal) ? SIG_IGN : SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::readPipe()
{
    unsigned char first = 0;
    if (::read(g_pipe[1], &first, 1) != 1)
        return;
    // Only the first signal is written; nothing else can be there.
    unsigned char later = 0;
    while (::read(g_pipe[1], &later, 1) == 1) {
    }
    emit received(int(first));
}

} // namespace varmel
