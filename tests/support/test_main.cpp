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
    const QByteArray root = home.path().toUtf8();
    const auto setDir = [&](const char *var, const char *sub) {
        const QByteArray path = root + sub;
        QDir().mkpath(QString::fromUtf8(path));
        ::setenv(var, path.constData(), 1);
    };
    setDir("HOME", "");
    setDir("XDG_CONFIG_HOME", "/.config");
    setDir("XDG_DATA_HOME", "/.local/share");
    setDir("XDG_CACHE_HOME", "/.cache");
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", "1", 1);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
