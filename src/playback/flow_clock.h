#pragma once

// Time for the stream flow: a monotonic "now" and waits that end early when
// the stream is cancelled. Injectable, so the flow's limits are tested by
// driving the clock instead of waiting.

#include "providers/cancellation.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace varmel {

class FlowClock
{
public:
    virtual ~FlowClock() = default;
    // Seconds on a monotonic scale.
    virtual double now() const = 0;
    // Ends after `delay`, or at once when the token is (or becomes) cancelled.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds delay, CancelToken token) = 0;
};

// Real time, through a QTimer on the calling thread.
class SteadyFlowClock final : public FlowClock
{
public:
    double now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds delay, CancelToken token) override;
};

// Wakes one waiter once, from whichever source comes first.
class Wakeup : public QObject
{
    Q_OBJECT
public:
    void wake()
    {
        if (m_woken)
            return;
        m_woken = true;
        emit woken();
    }
    bool isWoken() const { return m_woken; }

signals:
    void woken();

private:
    bool m_woken = false;
};

} // namespace varmel
