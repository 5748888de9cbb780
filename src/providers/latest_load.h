#pragma once

#include "providers/cancellation.h"

#include <QtGlobal>

#include <memory>
#include <utility>

namespace varmel {

// "The newest load wins": each start() supersedes every ticket handed out
// before it. A coroutine keeps its ticket across its awaits and writes its
// answer only while the ticket is current; a ticket also stops being current
// when its LatestLoad is destroyed, so a load that outlives its screen's
// controller finds out without touching it.
//
// A superseded load's requests are cancelled through its ticket's token, so
// they end (and their coroutines with them) instead of waiting on a server
// for an answer nobody reads. The generation moves on before the cancel, so
// a coroutine resumed by it already sees its ticket superseded.
class LatestLoad {
public:
    class Ticket {
    public:
        Ticket() = default;
        bool isCurrent() const
        {
            const auto latest = m_latest.lock();
            return latest && *latest == m_generation;
        }
        // Cancelled once this ticket is superseded; give it to the load's requests.
        const CancelToken &cancelToken() const { return m_cancel; }

    private:
        friend class LatestLoad;
        Ticket(std::weak_ptr<const quint64> latest, quint64 generation, CancelToken cancel)
            : m_latest(std::move(latest)), m_generation(generation), m_cancel(std::move(cancel))
        {
        }
        std::weak_ptr<const quint64> m_latest;
        quint64 m_generation = 0;
        CancelToken m_cancel;
    };

    LatestLoad() = default;
    LatestLoad(const LatestLoad &) = delete;
    LatestLoad &operator=(const LatestLoad &) = delete;
    ~LatestLoad() { supersede(); }

    Ticket start()
    {
        ++*m_latest;
        const CancelToken previous = std::exchange(m_cancel, makeCancelToken());
        const Ticket ticket(m_latest, *m_latest, m_cancel);
        // Last: a coroutine resumed by the cancel may start yet another load,
        // which then supersedes this one as it should.
        if (previous)
            previous->cancel();
        return ticket;
    }
    // Drops every load in flight without starting another.
    void supersede()
    {
        ++*m_latest;
        const CancelToken previous = std::exchange(m_cancel, nullptr);
        if (previous)
            previous->cancel();
    }

private:
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
    CancelToken m_cancel;
};

} // namespace varmel
