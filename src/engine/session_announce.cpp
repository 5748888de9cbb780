#include "engine/session_announce.h"

#include "engine/trackers.h"

#include <QMetaObject>
#include <QPointer>

namespace varmel {

namespace {

QCoro::Task<> runAnnounce(QString tracker, QByteArray infoHash, QByteArray peerId, quint16 port,
                          QPointer<QObject> context, std::function<void(std::optional<AnnounceResult>)> done)
{
    const std::optional<TrackerResult> reply = co_await Tracker::announce(tracker, infoHash, peerId, port);
    if (!context)
        co_return;
    std::optional<AnnounceResult> result;
    if (reply)
        result = AnnounceResult{reply->peers, reply->seeders};
    // Always delivered through the context's event loop, so that the
    // caller's bookkeeping is done before any result arrives.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
}

} // namespace

void announceOne(const QString &tracker, const QByteArray &infoHash, const QByteArray &peerId, quint16 port,
                 QObject *context, std::function<void(std::optional<AnnounceResult>)> done)
{
    runAnnounce(tracker, infoHash, peerId, port, QPointer<QObject>(context), std::move(done));
}

} // namespace varmel
