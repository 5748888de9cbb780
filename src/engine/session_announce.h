#pragma once

#include "engine/peer_addr.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varmel {

// What a session takes from one tracker's answer.
struct AnnounceResult
{
    QList<PeerAddr> peers;
    std::optional<qint64> seeders;
};

// Where announce results (and other work finished off the session thread)
// go: a session's object on its thread, for as long as it exists. The
// session detaches it when it goes; results that finish later are dropped.
class AnnounceReceiver
{
public:
    explicit AnnounceReceiver(QObject *target) : m_target(target) {}
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }
    // The target, or nothing once detached. Meant for work posted through
    // post(), which runs on the target's thread while it exists.
    QObject *target()
    {
        std::lock_guard lock(m_mutex);
        return m_target;
    }
    // Queues f on the target's thread while the target exists. Events still
    // queued when the target is destroyed are discarded with it.
    template <typename F>
    void post(F &&f)
    {
        std::lock_guard lock(m_mutex);
        if (m_target)
            QMetaObject::invokeMethod(m_target, std::forward<F>(f), Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    QObject *m_target;
};

// Announces to one tracker (chosen by its URL's scheme: http, https, udp;
// anything else yields nothing) on the process's announce thread, which
// outlives every session so that no exchange is cut off half-way, and hands
// the result or nothing to done through the receiver.
void announceOne(const QString &tracker, const QByteArray &infoHash, const QByteArray &peerId, quint16 port,
                 std::shared_ptr<AnnounceReceiver> receiver,
                 std::function<void(std::optional<AnnounceResult>)> done);

} // namespace varmel
