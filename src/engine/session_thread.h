#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace varmel {

// The serial executor of one torrent session: a QThread with its own event
// loop. Everything of the session lives on it; other threads reach it through
// post() (fire and forget) or call() (blocking hop that returns the result).
//
// join() ends the thread early, while others may still hold the session: from
// then on posts and calls run on the caller's thread, one at a time, on
// objects that no longer belong to any thread.
class SessionThread
{
public:
    explicit SessionThread(const QString &name = QStringLiteral("torrent.session"));
    // Quits the event loop and joins the thread. Must not run on the thread
    // itself (a thread cannot join itself).
    ~SessionThread();
    SessionThread(const SessionThread &) = delete;
    SessionThread &operator=(const SessionThread &) = delete;

    // An object living on the thread; parent for objects that must live there.
    QObject *context() const { return m_context; }
    bool isCurrent() const { return QThread::currentThread() == m_thread; }

    // Waits for the hops under way, then ends the thread. Its objects stay;
    // they should be idle (no timer running, no socket open). Safe to call
    // twice; refused from the thread itself.
    void join();
    bool isJoined() const
    {
        std::shared_lock gate(m_gate);
        return m_joined;
    }

    template <typename F>
    void post(F &&f) const
    {
        std::shared_lock gate(m_gate);
        if (!m_joined) {
            QMetaObject::invokeMethod(m_context, std::forward<F>(f), Qt::QueuedConnection);
            return;
        }
        std::lock_guard inPlace(m_inPlace);
        f();
    }

    // Runs f on the thread and waits for it. The one blocking hop of a
    // session: a call from the thread itself would wait for itself, so it is
    // refused in debug builds and run in place otherwise.
    template <typename F>
    auto call(F &&f) const -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        Q_ASSERT_X(!isCurrent(), "SessionThread::call", "blocking hop from the session's own thread");
        if (isCurrent())
            return f();
        // Held across the hop, so that join() never ends the thread under a
        // caller that is waiting for it.
        std::shared_lock gate(m_gate);
        if (m_joined) {
            std::lock_guard inPlace(m_inPlace);
            return f();
        }
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(m_context, std::forward<F>(f), Qt::BlockingQueuedConnection);
        } else {
            std::optional<R> result;
            QMetaObject::invokeMethod(
                m_context, [&result, &f] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
            return std::move(*result);
        }
    }

private:
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
    mutable std::shared_mutex m_gate;
    bool m_joined = false;          // guarded by m_gate
    mutable std::mutex m_inPlace;   // serialises the work run in place once joined
};

} // namespace varmel
