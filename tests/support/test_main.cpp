#include "support/temporary_home.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

// Every test program runs against a throw-away home so no test can read or
// write the real user's settings, history, cache or downloads, and with the
// built-in public trackers switched off so nothing leaves 127.0.0.1.
int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/varmel-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    varmel::test::useTemporaryHome(home.path());

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
