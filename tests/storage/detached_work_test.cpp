#include "storage/detached_work.h"

#include "support/await.h"

#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace varmel;
using namespace varmel::test;

namespace {

struct PlainError {
    int code = 0;
};

} // namespace

// The work runs while the caller's event loop goes on: it waits for a
// release that only the caller's loop can send, and would time out (or
// hang) on the caller's own thread.
TEST(InThreadPoolTest, WorkRunsElsewhereWhileTheCallerKeepsTurning)
{
    auto released = std::make_shared<QSemaphore>();
    QTimer::singleShot(0, [released] { released->release(); });
    QThread *const caller = QThread::currentThread();
    QThread *const worker = await(inThreadPool([released]() -> QThread * {
        return released->tryAcquire(1, 30'000) ? QThread::currentThread() : nullptr;
    }));
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(worker, caller);
}

TEST(InThreadPoolTest, WhatTheWorkThrowsReachesTheCaller)
{
    EXPECT_EQ(await(inThreadPool([] { return 42; })), 42);
    try {
        await(inThreadPool([]() -> int { throw PlainError{7}; }));
        ADD_FAILURE();
    } catch (const PlainError &e) {
        EXPECT_EQ(e.code, 7);
    }
    EXPECT_THROW(await(inThreadPool([]() -> QString { throw std::runtime_error("x"); })), std::runtime_error);
}
