#pragma once

#include "support/wait_until.h"

#include <QCoro/QCoroTask>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace varmel::test {

// Runs a task to its end in a nested event loop and passes its exception on
// (QCoro 0.8's waitFor never returns when the task throws).
template <typename T>
T await(QCoro::Task<T> task)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        try {
            outcome->value.emplace(co_await task);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }(std::move(task), outcome);
    if (!waitUntil([&] { return outcome->done; }, 100'000))
        std::abort(); // a test that cannot finish must not go on with a live coroutine
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// The same for a task without a value.
inline void await(QCoro::Task<> task)
{
    await([](QCoro::Task<> task) -> QCoro::Task<bool> {
        co_await task;
        co_return true;
    }(std::move(task)));
}

} // namespace varmel::test
