#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdlib>

namespace varmel::test {

// Points HOME and the XDG folders into `root` (creating them) and switches
// the built-in public trackers off, so a test program never reads or writes
// the real user's files and nothing leaves 127.0.0.1. Call before any Qt
// object reads the environment.
inline void useTemporaryHome(const QString &root)
{
    const QByteArray base = root.toUtf8();
    const auto setDir = [&](const char *var, const char *sub) {
        const QByteArray path = base + sub;
        QDir().mkpath(QString::fromUtf8(path));
        ::setenv(var, path.constData(), 1);
    };
    setDir("HOME", "");
    setDir("XDG_CONFIG_HOME", "/.config");
    setDir("XDG_DATA_HOME", "/.local/share");
    setDir("XDG_CACHE_HOME", "/.cache");
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", "1", 1);
}

} // namespace varmel::test
