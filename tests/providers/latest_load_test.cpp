#include "providers/latest_load.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace varmel {
namespace {

TEST(LatestLoad, OnlyTheNewestTicketIsCurrent)
{
    LatestLoad loads;
    const auto first = loads.start();
    EXPECT_TRUE(first.isCurrent());
    const auto second = loads.start();
    EXPECT_FALSE(first.isCurrent());
    EXPECT_TRUE(second.isCurrent());
    loads.supersede();
    EXPECT_FALSE(second.isCurrent());
}

TEST(LatestLoad, TicketsOutliveTheirOwnerAsSuperseded)
{
    LatestLoad::Ticket ticket;
    EXPECT_FALSE(ticket.isCurrent());
    {
        LatestLoad loads;
        ticket = loads.start();
        EXPECT_TRUE(ticket.isCurrent());
    }
    EXPECT_FALSE(ticket.isCurrent());
}


// Whatever supersedes a load (a newer one, supersede(), the owner going)
// cancels its requests; the newest load's token stays live.
TEST(LatestLoad, ASupersededTicketsRequestsAreCancelled)
{
    auto loads = std::make_unique<LatestLoad>();
    const auto first = loads->start();
    ASSERT_TRUE(first.cancelToken());
    EXPECT_FALSE(first.cancelToken()->isCancelled());
    const auto second = loads->start();
    EXPECT_TRUE(first.cancelToken()->isCancelled());
    EXPECT_FALSE(second.cancelToken()->isCancelled());
    loads->supersede();
    EXPECT_TRUE(second.cancelToken()->isCancelled());
    const auto third = loads->start();
    loads.reset();
    EXPECT_TRUE(third.cancelToken()->isCancelled());
    EXPECT_FALSE(third.isCurrent());
}

// A load resumed by the cancel already sees itself superseded, and a load it
// starts from there supersedes the one that cancelled it.
TEST(LatestLoad, TheCancelComesAfterTheNewGeneration)
{
    LatestLoad loads;
    const auto first = loads.start();
    std::optional<bool> firstCurrentWhenCancelled;
    std::optional<LatestLoad::Ticket> restarted;
    QObject::connect(first.cancelToken().get(), &CancelSource::cancelled, [&] {
        firstCurrentWhenCancelled = first.isCurrent();
        restarted = loads.start();
    });
    const auto second = loads.start();
    ASSERT_TRUE(firstCurrentWhenCancelled.has_value());
    EXPECT_FALSE(*firstCurrentWhenCancelled);
    ASSERT_TRUE(restarted.has_value());
    EXPECT_TRUE(restarted->isCurrent());
    EXPECT_FALSE(second.isCurrent());
    EXPECT_TRUE(second.cancelToken()->isCancelled());
    EXPECT_FALSE(restarted->cancelToken()->isCancelled());
}

} // namespace
} // namespace varmel
