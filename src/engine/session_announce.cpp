#include "engine/session_announce.h"

#include <QMetaObject>

namespace varmel {

void announceOne(const QString &tracker, const QByteArray &infoHash, const QByteArray &peerId, quint16 port,
                 QObject *context, std::function<void(std::optional<AnnounceResult>)> done)
{
    Q_UNUSED(tracker);
    Q_UNUSED(infoHash);
    Q_UNUSED(peerId);
    Q_UNUSED(port);
    // Posted, so that the caller's bookkeeping is done before results arrive.
    QMetaObject::invokeMethod(context, [done] { done(std::nullopt); }, Qt::QueuedConnection);
}

} // namespace varmel
