#pragma once

#include "selftest/loopback_listener.h"
#include "selftest/test_torrent.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace varmel::SelfTests {

// A minimal seeding peer on 127.0.0.1 for one test torrent, on its own
// thread "test.seeder": it greets (handshake, extended handshake offering
// ut_metadata, a full bitfield, unchoke), hands out the info dictionary in
// metadata pieces and answers block requests from the payload. Every field
// of a request is checked in 64-bit arithmetic; only what it holds is sent.
class TestSeeder
{
public:
    // The extended message id this peer gives ut_metadata, and the one it
    // answers under (the engine announces ut_metadata as 1).
    static constexpr quint8 kOwnUtMetadataId = 2;
    static constexpr quint8 kPeerUtMetadataId = 1;
    // Larger block requests than this are not answered (clients ask 16 KiB).
    static constexpr qint64 kMaxBlockBytes = 128 * 1024;
    // A connection that sends nothing for this long is closed.
    static constexpr std::chrono::milliseconds kIdleLimit{30'000};

    explicit TestSeeder(TestTorrent torrent);

    // Listens on 127.0.0.1 at an ephemeral port; nothing when it cannot.
    std::optional<quint16> start() { return m_thread.start(); }
    // Closes the listener and every connection and ends the thread.
    void stop() { m_thread.stop(); }

    // The answers, as pure functions of the torrent and a message body
    // (id byte first); empty when the message gets no answer.
    static QByteArray greeting(const TestTorrent &torrent);
    static QByteArray answer(const TestTorrent &torrent, QByteArrayView message);

private:
    LoopbackThread m_thread;
};

} // namespace varmel::SelfTests
