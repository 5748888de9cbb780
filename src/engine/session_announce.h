#pragma once

#include "engine/peer_addr.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace varmel {

// What a session takes from one tracker's answer.
struct AnnounceResult
{
    QList<PeerAddr> peers;
    std::optional<qint64> seeders;
};

// Announces to one tracker (chosen by its URL's scheme: http, https, udp;
// anything else yields nothing) and calls done exactly once, on context's
// thread, with the result or nothing. The work runs on context's thread's
// event loop; done is not called when context is gone.
void announceOne(const QString &tracker, const QByteArray &infoHash, const QByteArray &peerId, quint16 port,
                 QObject *context, std::function<void(std::optional<AnnounceResult>)> done);

} // namespace varmel
