#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace varmel {

// Seconds on a monotonic time line. Sessions compare times taken from the
// same clock only, so the origin does not matter.
using Seconds = double;

// The time source of a session. Every deadline of the session (handshake,
// request expiry, re-announce, metadata re-ask, upload pacing) is measured
// against it, so tests can move time forward without waiting.
class SessionClock
{
public:
    virtual ~SessionClock() = default;
    virtual Seconds now() const = 0;
};

class SteadySessionClock final : public SessionClock
{
public:
    Seconds now() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

// A clock that moves only when told to. Safe to advance from a test thread
// while the session thread reads it.
class ManualSessionClock final : public SessionClock
{
public:
    explicit ManualSessionClock(Seconds start = 1000.0) : m_micros(toMicros(start)) {}
    Seconds now() const override { return double(m_micros.load()) / 1e6; }
    void advance(Seconds by) { m_micros.fetch_add(toMicros(by)); }

private:
    static std::int64_t toMicros(Seconds s) { return std::int64_t(s * 1e6); }
    std::atomic<std::int64_t> m_micros;
};

inline std::shared_ptr<SessionClock> defaultSessionClock()
{
    static const auto clock = std::make_shared<SteadySessionClock>();
    return clock;
}

} // namespace varmel
