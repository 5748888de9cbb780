#include "providers/latest_load.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace varmel
