#include "engine/session_announce.h"

#include "engine/trackers.h"

#include <QThread>

namespace varmel {

namespace {

// One thread for the announces of every session: an announce may take up to
// about 12 seconds and must be able to finish after its session is gone. It
// runs until the process ends.
QObject *announceContext()
{
    static QObject *const context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("tracker.announce"));
        auto *object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

QCoro::Task<> runAnnounce(QString tracker, QByteArray infoHash, QByteArray peerId, quint16 port,
                          std::shared_ptr<AnnounceReceiver> receiver,
                          std::function<void(std::optional<AnnounceResult>)> done)
{
    const std::optional<TrackerResult> reply = co_await Tracker::announce(tracker, infoHash, peerId, port);
    std::optional<AnnounceResult> result;
    if (reply)
        result = AnnounceResult{reply->peers, reply->seeders};
    receiver->post([done = std::move(done), result] { done(result); });
}

} // namespace

void announceOne(const QString &tracker, const QByteArray &infoHash, const QByteArray &peerId, quint16 port,
                 std::shared_ptr<AnnounceReceiver> receiver,
                 std::function<void(std::optional<AnnounceResult>)> done)
{
    QMetaObject::invokeMethod(
        announceContext(),
        [=, receiver = std::move(receiver), done = std::move(done)]() mutable {
            runAnnounce(tracker, infoHash, peerId, port, std::move(receiver), std::move(done));
        },
        Qt::QueuedConnection);
}

} // namespace varmel
