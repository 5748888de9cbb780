#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <chrono>
#include <csignal>

namespace varmel {

// SIGTERM (logout, kill), SIGINT (Ctrl+C in a terminal) and SIGHUP (the
// terminal gone) end the program the way closing its window does, so the
// watch position is saved, the stream data closed and the single-instance
// socket removed, instead of the process dying on the spot.
//
// A signal handler may do almost nothing: it writes the signal's number to a
// pipe, and the event loop reads it and emits `received`, once. A logout
// sends SIGTERM and SIGHUP together: a signal of a kind not taken before is
// the same request to quit and changes nothing. Signals that arrive together
// are one request as well: a script may `kill` twice in a row. The same
// SIGINT or SIGTERM again once the orderly quit has had its grace period is
// someone who saw the first one end nothing, and the event loop may be stuck
// (a long layout, a blocking call) and never read the pipe: it ends the
// process from the handler itself, with the exit status 128 + the signal's
// number. SIGHUP is the terminal's, not a person's: a closed terminal sends
// it twice (the shell to its jobs, then the kernel once the shell, the
// session leader, has gone, which may take the shell's exit trap's time), so
// a repeat of it never ends the quit. The handlers stay until the object
// goes; once a quit has been asked for, SIGHUP stays ignored after them.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
    // The arrivals of one signal, counted from its first, that end the
    // process at once (of the signals whose repeat does).
    static constexpr int kRepeatsToExit = 2;
    // How long after the first quit signal a repeat still belongs to the
    // same request: ample for a burst from one source (a millisecond or so,
    // more under load), below two presses of Ctrl+C (some 0.3 s apart).
    static constexpr std::chrono::milliseconds kQuitGrace{200};
    static constexpr int kExitStatusBase = 128;

    // What the handler does with one quit signal.
    enum class Action {
        quit,        // the first quit signal: the orderly quit
        sameRequest, // another kind, or a repeat within the grace period
        exitNow,     // a SIGINT or SIGTERM taken before, after the grace: the quit hangs
    };
    // Whether a repeat of `signal` may end the process at once: a hang-up
    // comes from the terminal however late, never from someone waiting.
    static constexpr bool repeatEndsAtOnce(int signal) { return signal != SIGHUP; }
    // The signals taken so far, one bit each (bit `signal`).
    using Taken = unsigned;
    static constexpr Taken bitOf(int signal) { return Taken(1) << signal; }
    // The action for `signal` after the signals `before` were taken, the
    // first of them `sinceFirst` ago on a monotonic clock (0 for the first).
    static constexpr Action actionFor(Taken before, int signal, std::chrono::nanoseconds sinceFirst)
    {
        static_assert(kRepeatsToExit == 2, "one bit per signal counts up to two arrivals");
        if (before == 0)
            return Action::quit;
        if ((before & bitOf(signal)) && repeatEndsAtOnce(signal) && sinceFirst >= kQuitGrace)
            return Action::exitNow;
        return Action::sameRequest;
    }

    // One per process: installs the handlers until destroyed.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    bool isInstalled() const { return m_installed; }

signals:
    void received(int signal);

private:
    void readPipe();

    bool m_installed = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace varmel
