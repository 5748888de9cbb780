#pragma once

#include "engine/peer_addr.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

class QUdpSocket;

namespace varmel {

// One tracker reply.
struct TrackerResult
{
    QList<PeerAddr> peers; // reply order, duplicates kept
    std::optional<qint64> seeders;
    std::optional<qint64> leechers;
};

// Stateless tracker client: each call is one announce ("started", nothing
// uploaded or downloaded, one byte left) that yields a result or nothing.
// Every failure is silent. The calls run on the calling thread, which needs
// an event loop (sessions run on their own threads).
namespace Tracker {

inline constexpr std::chrono::milliseconds kHttpTimeout{8000};
inline constexpr std::chrono::milliseconds kUdpExchangeTimeout{6000};
// A tracker is an outside party: what it sends is bounded before it is read.
inline constexpr qsizetype kMaxHttpReplyBytes = 2 * 1024 * 1024;
inline constexpr qsizetype kMaxPeersPerReply = 4000;
inline constexpr quint16 kDefaultUdpPort = 80;
inline constexpr quint64 kUdpProtocolId = 0x41727101980ULL;
inline constexpr qsizetype kUdpConnectReplySize = 16;
inline constexpr qsizetype kUdpAnnounceReplyHeader = 20;

// Picks the client by the tracker's scheme ("http"/"https" or "udp");
// absent for any other scheme or a text that is no URL.
QCoro::Task<std::optional<TrackerResult>> announce(QString tracker, QByteArray infoHash, QByteArray peerId,
                                                   quint16 port);

QCoro::Task<std::optional<TrackerResult>> http(QUrl url, QByteArray infoHash, QByteArray peerId, quint16 port);

// BEP 15 connect and announce, each exchange limited to exchangeTimeout
// counted from its start (the first includes the name lookup); no retries.
QCoro::Task<std::optional<TrackerResult>> udp(QUrl url, QByteArray infoHash, QByteArray peerId, quint16 port,
                                              std::chrono::milliseconds exchangeTimeout = kUdpExchangeTimeout);

// Sends one datagram on a socket that is connected or connecting and waits
// for one reply datagram; absent on a socket error or when the time limit
// (counted from the call) passes first.
QCoro::Task<std::optional<QByteArray>> exchange(QUdpSocket &socket, QByteArray datagram,
                                                std::chrono::milliseconds timeout);

// Consecutive 6-byte records (IPv4 address, big-endian port); a partial
// record at the end is ignored; at most kMaxPeersPerReply peers.
QList<PeerAddr> parseCompact(QByteArrayView bytes);

// The pure halves of the two announces.
QString httpAnnounceText(const QString &announceUrl, QByteArrayView infoHash, QByteArrayView peerId,
                         quint16 port);
std::optional<TrackerResult> parseHttpReply(QByteArrayView body);
// Host and port of a UDP tracker URL (port 80 when it names none); absent
// without a host or with an unusable port.
std::optional<std::pair<QString, quint16>> udpEndpoint(const QUrl &url);
QByteArray udpConnectRequest(quint32 transactionId);
std::optional<quint64> parseUdpConnectReply(QByteArrayView reply, quint32 transactionId);
QByteArray udpAnnounceRequest(quint64 connectionId, quint32 transactionId, QByteArrayView infoHash,
                              QByteArrayView peerId, quint32 key, quint16 port);
std::optional<TrackerResult> parseUdpAnnounceReply(QByteArrayView reply, quint32 transactionId);

} // namespace Tracker

} // namespace varmel
