#pragma once

#include <QObject>

#include <memory>

namespace varmel {

// A cooperative cancellation switch shared by a search and the requests it makes.
// Lives on the thread that created it; cancel() wakes the requests waiting on it.
// expire() cancels because time is up, which a search reports as a time-out
// rather than as the user's cancellation.
class CancelSource : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    bool hasExpired() const { return m_expired; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }
    void expire()
    {
        if (m_cancelled)
            return;
        m_expired = true;
        cancel();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
    bool m_expired = false;
};

using CancelToken = std::shared_ptr<CancelSource>;

inline CancelToken makeCancelToken() { return std::make_shared<CancelSource>(); }
inline bool isCancelled(const CancelToken &token) { return token && token->isCancelled(); }
inline bool hasExpired(const CancelToken &token) { return token && token->hasExpired(); }

// Thrown when a search is cancelled between steps; never shown to the user.
struct CancellationError {};

} // namespace varmel
