#pragma once

// The player's libmpv handle: made with the options the application plays
// under, its requests (all asynchronous, so the GUI thread never waits for
// mpv) and its event loop. mpv's wakeup callback only queues a drain of the
// event queue on the GUI thread; the drain hands each event to the owner,
// then tells it the queue is empty.
//
// mpv starts when asked, not with the object: libmpv and its libraries are
// loaded then. Until it has started, requests are dropped (nothing plays)
// and observations wait to be applied.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>

struct mpv_handle;
struct mpv_event;

namespace varmel {

class MpvClient : public QObject
{
    Q_OBJECT

public:
    using EventHandler = std::function<void(const mpv_event &)>;

    // Headless: no sound device (tests, benchmarks). Either way mpv starts
    // without a picture until the owner sets a video output.
    explicit MpvClient(bool headless, QObject *parent = nullptr);
    ~MpvClient() override;
    MpvClient(const MpvClient &) = delete;
    MpvClient &operator=(const MpvClient &) = delete;

    // A new core with the application's options, initialised; any thread.
    // Null, with the reason in `error`, when libmpv cannot be loaded or
    // refuses to start.
    static mpv_handle *makeCore(bool headless, QString *error);

    // Starts mpv now when it has not started; waits for a start already
    // running on a worker thread. False when mpv cannot run (startError).
    bool start();
    // Loads libmpv and makes the core on a worker thread and, with a sound
    // device, looks for the sound output on another; `started` follows on
    // this thread. The GUI thread never waits for either.
    void startInBackground();
    bool isStarted() const { return m_mpv != nullptr; }
    QString startError() const { return m_startError; }

    // Null until mpv has started.
    mpv_handle *handle() const { return m_mpv; }

    // Each event of a drain, then once the queue is empty (mpv hands out its
    // log lines only then).
    void setHandlers(EventHandler onEvent, std::function<void()> onDrained);
    void observe(const char *property, int format);

    // Opens a file in place of the current one (`options`: loadfile's
    // per-file options, may be empty); `reply` tags the answer event.
    void load(const char *target, const char *options, quint64 reply);

    // Asynchronous requests; `reply` tags the answer event (0: none wanted).
    void command(std::initializer_list<const char *> args, quint64 reply = 0);
    void setFlag(const char *property, bool value);
    void setDouble(const char *property, double value);
    void setInt(const char *property, qint64 value);
    void get(const char *property, int format, quint64 reply);

    // Keeps mpv alive for the rest of the process: a render context that
    // outlived the player still draws through it.
    void abandon() { m_abandoned = true; }

    // The sound output of this run ("null" when no device could be opened):
    // the background probe's answer or, when the first file came first, what
    // that file settled on. Empty until then, and always when headless.
    QByteArray soundOutput() const { return m_soundOutput; }

signals:
    // mpv runs: handle() is set and the observations are applied.
    void started();

private:
    struct Startup;

    void takeBackgroundCore();
    void adopt(mpv_handle *mpv);
    void setSoundOutput(const QByteArray &name);
    void drain();
    bool takeSoundOutputEvent(const mpv_event &event);

    // The tag of the sound output's observation: above every tag the owner
    // uses (small numbers and serials just above 2^32).
    static constexpr quint64 kSoundOutputObservation = ~quint64(0);

    bool m_headless;
    mpv_handle *m_mpv = nullptr;
    QString m_startError;
    // Shared with the worker of a background start; null when none was asked.
    std::shared_ptr<Startup> m_startup;
    QList<QPair<QByteArray, int>> m_observations;
    std::atomic_bool m_drainQueued = false;
    EventHandler m_onEvent;
    std::function<void()> m_onDrained;
    bool m_abandoned = false;
    QByteArray m_soundOutput;
    bool m_soundOutputPinned = false;
};

} // namespace varmel
