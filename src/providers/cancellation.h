#pragma once

#include <QObject>

#include <memory>

namespace varmel {

// A cooperative cancellation switch shared by a search and the requests it makes.
// Lives on the thread that created it; cancel() wakes the requests waiting on it.
class CancelSource : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

using CancelToken = std::shared_ptr<CancelSource>;

inline CancelToken makeCancelToken() { return std::make_shared<CancelSource>(); }
inline bool isCancelled(const CancelToken &token) { return token && token->isCancelled(); }

// Thrown when a search is cancelled between steps; never shown to the user.
struct CancellationError {};

} // namespace varmel
