#pragma once

#include <QtGlobal>

#include <memory>

namespace varmel {

// "The newest load wins": each start() supersedes every ticket handed out
// before it. A coroutine keeps its ticket across its awaits and writes its
// answer only while the ticket is current; a ticket also stops being current
// when its LatestLoad is destroyed, so a load that outlives its screen's
// controller finds out without touching it.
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

    private:
        friend class LatestLoad;
        Ticket(std::weak_ptr<const quint64> latest, quint64 generation)
            : m_latest(std::move(latest)), m_generation(generation)
        {
        }
        std::weak_ptr<const quint64> m_latest;
        quint64 m_generation = 0;
    };

    Ticket start() { return Ticket(m_latest, ++*m_latest); }
    // Drops every load in flight without starting another.
    void supersede() { ++*m_latest; }

private:
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
};

} // namespace varmel
