#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <array>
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
// the same request to quit and changes nothing. The same signal again is
// someone who saw the first one end nothing, and the event loop may be
// stuck (a long layout, a blocking call) and never read the pipe: it ends
// the process from the handler itself, with the exit status 128 + the
// signal's number. The handlers stay until the object goes.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
    // The arrivals of one signal, counted from its first, that end the
    // process at once.
    static constexpr int kRepeatsToExit = 2;
    static constexpr int kExitStatusBase = 128;

    // What the handler does with one quit signal.
    enum class Action {
        quit,        // the first quit signal: the orderly quit
        sameRequest, // another kind while the quit is asked for already
        exitNow,     // a kind taken before: the quit hangs, end at once
    };
    // The signals taken so far, one bit each (bit `signal`).
    using Taken = unsigned;
    static constexpr Taken bitOf(int signal) { return Taken(1) << signal; }
    // The action for `signal` after the signals `before` were taken.
    static constexpr Action actionFor(Taken before, int signal)
    {
        static_assert(kRepeatsToExit == 2, "one bit per signal counts up to two arrivals");
        if (before & bitOf(signal))
            return Action::exitNow;
        return before == 0 ? Action::quit : Action::sameRequest;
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
