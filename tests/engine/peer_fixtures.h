#pragma once

// Fixtures for session tests: a generated multi-file torrent and a scripted
// BitTorrent peer on 127.0.0.1 driven from the test thread's event loop.

#include "engine/bencode.h"
#include "engine/peer_wire.h"
#include "engine/sha1.h"
#include "engine/info_dict.h"

#include "support/wait_until.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace varmel::test {

// Lets queued work on other threads and this one settle for a moment.
inline void settle(int ms = 150)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A torrent held in memory: files laid back to back, bencoded info
// dictionary with keys in sorted order, SHA-1 info hash.
struct TestTorrent
{
    QByteArray infoRaw;
    QByteArray infoHash;
    qint64 pieceLength = 0;
    QByteArray payload;

    qint64 pieceCount() const { return (payload.size() + pieceLength - 1) / pieceLength; }
    QByteArray piece(qint64 i) const { return payload.mid(i * pieceLength, pieceLength); }
    TorrentMeta meta() const { return *TorrentMeta::parse(infoRaw); }

    static TestTorrent make(const QString &name, const QList<std::pair<QString, QByteArray>> &files,
                            qint64 pieceLength)
    {
        TestTorrent t;
        t.pieceLength = pieceLength;
        for (const auto &f : files)
            t.payload += f.second;
        QByteArray hashes;
        for (qint64 off = 0; off < t.payload.size(); off += pieceLength)
            hashes += sha1(QByteArrayView(t.payload).sliced(off, qMin(pieceLength, t.payload.size() - off)));
        QByteArray info = "d5:filesl";
        for (const auto &f : files) {
            info += "d6:lengthi" + QByteArray::number(f.second.size()) + "e4:pathl";
            const QStringList parts = f.first.split('/', Qt::SkipEmptyParts);
            for (int i = 1; i < parts.size(); ++i) {
                const QByteArray part = parts[i].toUtf8();
                info += QByteArray::number(part.size()) + ":" + part;
            }
            info += "ee";
        }
        const QByteArray n = name.toUtf8();
        info += "e4:name" + QByteArray::number(n.size()) + ":" + n;
        info += "12:piece lengthi" + QByteArray::number(pieceLength);
        info += "e6:pieces" + QByteArray::number(hashes.size()) + ":" + hashes + "e";
        t.infoRaw = info;
        t.infoHash = sha1(info);
        return t;
    }
};

// Deterministic pseudo-random bytes (no two pieces alike).
inline QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

// One accepted connection of a FakePeer.
struct PeerLink
{
    QTcpSocket *socket = nullptr;
    QByteArray in;
    bool greeted = false;       // we saw the session's 68-byte handshake
    QByteArray theirHandshake;
    QList<QByteArray> messages; // every message from the session: id byte + body
    bool disconnected = false;
    // Requests taken and not answered yet, oldest first; the most there ever
    // were, and how many were dropped for want of room.
    std::vector<wire::BlockRequest> pending;
    std::size_t mostPending = 0;
    int droppedRequests = 0;

    void send(const QByteArray &bytes) { socket->write(bytes); }
    void sendMsg(std::uint8_t id, const QByteArray &payload = {}) { send(wire::msg(id, payload)); }

    int count(std::uint8_t id) const
    {
        int n = 0;
        for (const QByteArray &m : messages)
            n += std::uint8_t(m[0]) == id;
        return n;
    }
    // (index, begin, length) of every request received so far.
    std::vector<wire::BlockRequest> requests() const
    {
        std::vector<wire::BlockRequest> out;
        for (const QByteArray &m : messages)
            if (std::uint8_t(m[0]) == wire::Request)
                if (auto r = wire::parseRequest(QByteArrayView(m).sliced(1)))
                    out.push_back(*r);
        return out;
    }
    // Piece numbers of the ut_metadata requests received so far.
    std::vector<qint64> metadataRequests() const
    {
        std::vector<qint64> out;
        for (const QByteArray &m : messages) {
            if (std::uint8_t(m[0]) != wire::Extended || m.size() < 2 || m[1] == 0)
                continue;
            BencodeParser p(m.mid(2));
            if (auto v = p.tryParse(0); v && v->isDict())
                if (auto *piece = v->value(QStringLiteral("piece")); piece && piece->isInt())
                    out.push_back(*piece->toInt());
        }
        return out;
    }
};

// A scripted BitTorrent peer on 127.0.0.1. By default it behaves like a plain
// seeder of its torrent: answers the handshake with the extension bit, an
// extended handshake offering ut_metadata, a full bitfield and an unchoke,
// serves metadata pieces and block requests. Every part can be changed.
class FakePeer
{
public:
    explicit FakePeer(std::optional<TestTorrent> torrent = std::nullopt) : torrent(std::move(torrent))
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection())
                adopt(s);
        });
    }
    ~FakePeer()
    {
        for (auto &l : links)
            if (l->socket)
                l->socket->abort();
    }

    quint16 port() const { return server.serverPort(); }
    int connections() const { return int(links.size()); }
    PeerLink &link(int i = 0) { return *links.at(std::size_t(i)); }

    // Behaviour.
    std::optional<TestTorrent> torrent;
    bool answerHandshake = true;
    std::optional<QByteArray> handshakeHash;   // default: the torrent's hash
    bool extensions = true;
    std::uint8_t utMetadataId = 2;             // 0: offer no ut_metadata
    std::optional<qint64> announcedMetadataSize; // default: the real size
    bool haveAll = true;
    bool unchoke = true;
    bool serveBlocks = true;
    bool serveMetadata = true;
    // Metadata requests are answered with a reject (when served at all).
    bool rejectMetadata = false;
    // The first connections accepted are closed at once.
    int dropConnections = 0;
    // Changes a block before it is sent (index, begin, bytes).
    std::function<QByteArray(std::uint32_t, std::uint32_t, QByteArray)> tamperBlock;
    // Changes a metadata piece before it is sent (piece, bytes).
    std::function<QByteArray(qint64, QByteArray)> tamperMetadata;
    // Called after the greeting is sent.
    std::function<void(PeerLink &)> afterGreeting;
    // Called for each message from the session as it arrives (id byte + body).
    std::function<void(PeerLink &, const QByteArray &)> onMessage;
    // "reqq" in the extended handshake: how many requests it says it takes.
    std::optional<qint64> announcedRequests;
    // Requests beyond this many waiting for the next burst are dropped
    // without a word, as a peer without the Fast extension does; 0: no limit.
    std::size_t requestRoom = 0;
    // Blocks are sent every this many milliseconds, all the requests taken
    // since at once, as Transmission does on its bandwidth pulse; 0: at once.
    int burstMs = 0;

private:
    void adopt(QTcpSocket *s)
    {
        links.push_back(std::make_unique<PeerLink>());
        PeerLink *l = links.back().get();
        l->socket = s;
        if (int(links.size()) <= dropConnections) {
            l->disconnected = true;
            s->abort();
            return;
        }
        QObject::connect(s, &QTcpSocket::readyRead, [this, l] {
            l->in += l->socket->readAll();
            process(*l);
        });
        QObject::connect(s, &QTcpSocket::disconnected, [l] { l->disconnected = true; });
        if (burstMs > 0) {
            auto *pulse = new QTimer(s);
            QObject::connect(pulse, &QTimer::timeout, [this, l] { answerPending(*l); });
            pulse->start(burstMs);
        }
    }

    void answerPending(PeerLink &l)
    {
        for (const wire::BlockRequest &r : std::exchange(l.pending, {}))
            sendBlock(l, r);
    }

    void sendBlock(PeerLink &l, const wire::BlockRequest &r)
    {
        const qint64 start = qint64(r.index) * torrent->pieceLength + r.begin;
        if (start + r.length > torrent->payload.size())
            return;
        QByteArray block = torrent->payload.mid(start, r.length);
        if (tamperBlock)
            block = tamperBlock(r.index, r.begin, block);
        l.send(wire::pieceMsg(r.index, r.begin, block));
    }

    void process(PeerLink &l)
    {
        if (!l.greeted) {
            if (l.in.size() < wire::kHandshakeSize)
                return;
            l.theirHandshake = l.in.left(wire::kHandshakeSize);
            l.in.remove(0, wire::kHandshakeSize);
            l.greeted = true;
            if (answerHandshake)
                greet(l);
        }
        for (;;) {
            const wire::Frame f = wire::nextFrame(l.in);
            if (f.kind != wire::Frame::Message && f.kind != wire::Frame::KeepAlive)
                break;
            const QByteArray m = f.payload.toByteArray();
            l.in.remove(0, f.consumed);
            if (m.isEmpty())
                continue;
            l.messages.append(m);
            if (onMessage)
                onMessage(l, m);
            answer(l, m);
        }
    }

    void greet(PeerLink &l)
    {
        QByteArray hs = wire::handshake(handshakeHash.value_or(torrent ? torrent->infoHash : QByteArray(20, 'x')),
                                        QByteArray(20, '\x01'));
        if (!extensions)
            hs[wire::kExtensionByte] = 0;
        l.send(hs);
        if (extensions && utMetadataId != 0) {
            const qint64 size = announcedMetadataSize.value_or(torrent ? torrent->infoRaw.size() : 0);
            const QByteArray reqq =
                announcedRequests ? "4:reqqi" + QByteArray::number(*announcedRequests) + "e" : QByteArray();
            l.sendMsg(wire::Extended, QByteArray(1, '\0') + "d1:md11:ut_metadatai" + QByteArray::number(utMetadataId)
                                          + "ee13:metadata_sizei" + QByteArray::number(size) + "e" + reqq + "e");
        }
        if (haveAll && torrent)
            l.sendMsg(wire::Bitfield, wire::bitfieldBytes(std::vector<bool>(std::size_t(torrent->pieceCount()), true)));
        if (unchoke)
            l.sendMsg(wire::Unchoke);
        if (afterGreeting)
            afterGreeting(l);
    }

    void answer(PeerLink &l, const QByteArray &m)
    {
        const std::uint8_t id = std::uint8_t(m[0]);
        if (id == wire::Request && serveBlocks && torrent) {
            const auto r = wire::parseRequest(QByteArrayView(m).sliced(1));
            if (!r)
                return;
            if (requestRoom > 0 && l.pending.size() >= requestRoom) {
                ++l.droppedRequests;
                return;
            }
            if (burstMs == 0) {
                sendBlock(l, *r);
                return;
            }
            l.pending.push_back(*r);
            l.mostPending = std::max(l.mostPending, l.pending.size());
        } else if (id == wire::Cancel) {
            if (const auto c = wire::parseRequest(QByteArrayView(m).sliced(1)))
                std::erase_if(l.pending, [&c](const wire::BlockRequest &r) {
                    return r.index == c->index && r.begin == c->begin && r.length == c->length;
                });
        } else if (id == wire::Extended && m.size() > 2 && std::uint8_t(m[1]) == utMetadataId && serveMetadata
                   && torrent) {
            BencodeParser p(m.mid(2));
            const auto v = p.tryParse(0);
            if (!v || !v->isDict())
                return;
            const Bencode *piece = v->value(QStringLiteral("piece"));
            const Bencode *type = v->value(QStringLiteral("msg_type"));
            if (!piece || !type || type->toInt() != 0)
                return;
            const qint64 k = *piece->toInt();
            if (rejectMetadata) {
                l.sendMsg(wire::Extended, QByteArray(1, char(wire::kOurUtMetadataId)) + "d8:msg_typei2e5:piecei"
                                              + QByteArray::number(k) + "ee");
                return;
            }
            QByteArray data = torrent->infoRaw.mid(k * wire::kMetadataPieceSize, wire::kMetadataPieceSize);
            if (tamperMetadata)
                data = tamperMetadata(k, data);
            l.sendMsg(wire::Extended, QByteArray(1, char(wire::kOurUtMetadataId)) + "d8:msg_typei1e5:piecei"
                                          + QByteArray::number(k) + "e10:total_sizei"
                                          + QByteArray::number(torrent->infoRaw.size()) + "ee" + data);
        }
    }

    QTcpServer server;
    std::vector<std::unique_ptr<PeerLink>> links;
};

} // namespace varmel::test
