/*
 * A real-time clock for the stream flow. now gives seconds from a monotonic origin set on its
 * first call. sleep ends on a single-shot timer or on cancellation, whichever reaches Wakeup
 * first.
 */
#include "playback/flow_clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace varmel {

double SteadyFlowClock::now() const
{
    // QElapsedTimer's monotonic reference, shared by every instance.
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(origin.nsecsElapsed()) / 1e9;
}

QCoro::Task<> SteadyFlowClock::sleep(std::chrono::milliseconds delay, CancelToken token)
{
    // A token that is already cancelled returns at once, without starting a timer.
    if (token->isCancelled())
        co_return;
    Wakeup wakeup;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &wakeup, &Wakeup::wake);
    QObject::connect(token.get(), &CancelSource::cancelled, &wakeup, &Wakeup::wake);
    timer.start(delay);
    co_await qCoro(&wakeup, &Wakeup::woken);
}

} // namespace varmel
