/*
 * Runs a thread that sleeps until a step is armed and then until its deadline, calling the expiry
 * callback if the step is still armed at that time. arm and disarm change the step under the mutex
 * and wake the thread; the destructor sets the quit flag and joins.
 */
#include "selftest/watchdog.h"

namespace varmel::SelfTests {

Watchdog::Watchdog(Expire onExpire) : m_onExpire(std::move(onExpire)), m_thread([this] { run(); }) {}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Watchdog::arm(const QString &name, std::chrono::seconds limit)
{
    {
        const std::lock_guard lock(m_lock);
        m_step = Step{name, limit, std::chrono::steady_clock::now() + limit};
    }
    m_changed.notify_all();
}

void Watchdog::disarm()
{
    {
        const std::lock_guard lock(m_lock);
        m_step.reset();
    }
    m_changed.notify_all();
}

void Watchdog::run()
{
    std::unique_lock lock(m_lock);
    while (!m_quit) {
        if (!m_step) {
            m_changed.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_step->deadline) {
            // Wakes on a notify or at the deadline; the loop checks again because arm may have
            // replaced the step meanwhile.
            m_changed.wait_until(lock, m_step->deadline);
            continue;
        }
        const Step expired = *m_step;
        m_step.reset();
        // The callback runs without the mutex, so it can call arm or disarm without deadlocking.
        lock.unlock();
        m_onExpire(expired.name, expired.limit);
        lock.lock();
    }
}

} // namespace varmel::SelfTests
