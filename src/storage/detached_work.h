#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace varmel {

// Runs `work` on the global thread pool and hands its result to `done` on
// the GUI thread, unless `owner` is gone by then. `work` must touch no state
// of `owner`: give it copies.
template <typename Work, typename Done>
void runDetached(QObject *owner, Work work, Done done)
{
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start(
        [guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, done = std::move(done), result = std::move(result)]() mutable {
                    if (guard)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        });
}

// Awaits a future on the awaiting coroutine's thread (result or rethrow).
template <typename Result>
QCoro::Task<Result> awaitFuture(QFuture<Result> future)
{
    co_return co_await future;
}

// Runs `work` on the global thread pool; the awaiting coroutine resumes on
// its own thread with the result, or with what `work` threw rethrown. For
// work that would hold up the GUI thread for more than a frame. `work` must
// own everything it touches: give it copies. Not a coroutine itself: `work`
// is moved into the job as a plain value, never through a coroutine frame.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> inThreadPool(Work work)
{
    using Result = std::invoke_result_t<Work>;
    // The pool takes copyable jobs only; the promise is shared with the job.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return awaitFuture(std::move(future));
}

} // namespace varmel
