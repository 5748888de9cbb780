#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace varmel::test {

// Spins the event loop until `done()` holds or `timeoutMs` passes; returns
// whether it held. The limit only guards against a hang: tests never assert
// on how long something took.
template <typename Pred>
bool waitUntil(Pred done, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace varmel::test
