#pragma once

#include "selftest/loopback_listener.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace varmel::SelfTests {

// A loopback HTTP server answering every request with the same JSON body,
// on a thread of its own so that a client blocking the main thread still
// gets its answer. It reads a request's whole head before it answers and
// closes only once the answer is written: closing with unread bytes makes
// the kernel reset the connection, and the client may lose the answer.
class TinyHTTP
{
public:
    // A request head must end within this many bytes and this long.
    static constexpr qsizetype kMaxHeadBytes = 16384;
    static constexpr std::chrono::milliseconds kConnectionLimit{10'000};

    explicit TinyHTTP(const QByteArray &body);

    // Listens on 127.0.0.1 at an ephemeral port; nothing when it cannot.
    std::optional<quint16> start() { return m_thread.start(); }
    // Closes the listener and every connection and ends the thread.
    void stop() { m_thread.stop(); }

    // The complete answer sent for every request.
    static QByteArray response(const QByteArray &body);

private:
    LoopbackThread m_thread;
};

} // namespace varmel::SelfTests
