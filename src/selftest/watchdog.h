#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace varmel::SelfTests {

// Bounds each step of the run: when a step is still armed at its deadline,
// `onExpire` runs on the watchdog's own thread with the step's name and
// limit. A plain thread rather than a timer of the event loop, because the
// step that hangs may be the one blocking that loop.
class Watchdog
{
public:
    using Expire = std::function<void(const QString &name, std::chrono::seconds limit)>;

    explicit Watchdog(Expire onExpire);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Replaces whatever was armed.
    void arm(const QString &name, std::chrono::seconds limit);
    void disarm();

private:
    struct Step
    {
        QString name;
        std::chrono::seconds limit{};
        std::chrono::steady_clock::time_point deadline;
    };

    void run();

    Expire m_onExpire;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<Step> m_step; // under m_lock
    bool m_quit = false;        // under m_lock
    std::thread m_thread;
};

} // namespace varmel::SelfTests
