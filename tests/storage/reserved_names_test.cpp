#include "storage/net.h"
#include "support/await.h"

#include <gtest/gtest.h>

using namespace varmel;
using varmel::test::await;

namespace {

// Names under "invalid" (RFC 6761) fail as an unknown host without a
// lookup: nothing is sent and no resolver is waited on.
TEST(ReservedNames, InvalidDomainFailsAsUnknownHost)
{
    const char *hosts[] = {"http://x.invalid/", "https://Mirror.INVALID/path", "http://invalid/", "http://a.b.invalid./"};
    for (const char *address : hosts) {
        try {
            await(fetchData(QUrl(QString::fromLatin1(address)), std::chrono::seconds(30)));
            ADD_FAILURE() << address;
        } catch (const UrlError &error) {
            EXPECT_EQ(error.code(), UrlError::Code::cannotFindHost) << address;
        }
    }
}
} // namespace
