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
// pipe, and the event loop reads it and emits `received`. After the first
// signal the default actions return, so a second one still ends a program
// whose quit hangs. The event loop may itself be stuck (a long layout, a
// blocking call) and never read the pipe: the handler counts, and a second
// quit signal ends the process from the handler itself, with the exit
// status 128 + the signal's number.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
    // The quit signal, counted from the first, that ends the process at once.
    static constexpr int kSignalsToExit = 2;
    static constexpr int kExitStatusBase = 128;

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
