#include "engine/peer_conn.h"
#include "engine/peer_wire.h"
#include "engine/session_core.h"
#include "engine/sha1.h"
#include "engine/info_dict.h"
#include "fuzz_check.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace varmel;

namespace {

// A small two-file torrent: five pieces of 32 KiB, the last one short.
const TorrentMeta &torrent()
{
    static const TorrentMeta meta = [] {
        TorrentMeta m;
        m.name = QStringLiteral("Fuzz");
        m.pieceLength = 32768;
        m.files = {{QStringLiteral("Fuzz/a.mkv"), 100000}, {QStringLiteral("Fuzz/b.srt"), 40000}};
        m.offsets = {0, 100000};
        m.total = 140000;
        for (int p = 0; p < 5; ++p)
            m.hashes.append(sha1(QByteArray(32768, char(p))));
        return m;
    }();
    return meta;
}

QString folder()
{
    static QTemporaryDir dir;
    return dir.path();
}

} // namespace

// Bytes from one peer, after its handshake, into a session that has the
// metadata, a selected file and a second, idle peer: every message the peer
// may send reaches the session's piece, metadata and upload paths.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto clock = std::make_shared<ManualSessionClock>();
    const QByteArray hash(20, 'f');
    auto core = std::make_unique<SessionCore>(
        nullptr, SessionCore::Params{hash, makePeerId(), folder(), {}, QString(), clock, true});
    // The first byte chooses: a session still fetching its metadata, or one
    // that has it; the rest comes from the peer.
    const bool withMeta = size > 0 && (data[0] & 1);
    if (withMeta) {
        core->setMeta(torrent(), false);
        core->select(0, {1});
    }
    const auto addPeer = [&] {
        auto *peer = new PeerConn(core.get(), QStringLiteral("127.0.0.1"), 1);
        peer->onUnconnectedSend = [](const QByteArray &) {};
        peer->handshaken = peer->gotHandshake = true;
        core->peers.push_back(peer);
        return peer;
    };
    PeerConn *peer = addPeer();
    addPeer();
    const QByteArray bytes = size > 0 ? QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))
                                      : QByteArray();
    // In a few slices, with the clock moving, as a socket would deliver them.
    constexpr qsizetype kSlice = 997;
    for (qsizetype at = 0; at < bytes.size() && !peer->closed; at += kSlice) {
        peer->receiveBytes(bytes.mid(at, kSlice));
        clock->advance(7.0);
        core->tick();
    }
    FUZZ_CHECK(core->assemblyBytes >= 0);
    FUZZ_CHECK(peer->inflight.size() <= std::size_t(session_limits::kMaxRequestQueue));
    FUZZ_CHECK(core->bufferPool.outstanding() == int(core->pieces.size() + core->verifying.size()));
    if (withMeta)
        FUZZ_CHECK(core->have.size() == 5);
    return 0;
}
