#pragma once

// Tests that need an outside program (a BitTorrent client, a tracker,
// Xvfb, ffmpeg, curl): where it is missing the test is skipped, except when
// VARMEL_REQUIRE_TOOLS=1 (scripts/test sets it after installing them all),
// where a missing program is a broken setup and the test fails.
//
//   VARMEL_NEED_TOOLS("aria2c", "ffmpeg");
//   VARMEL_NEED(haveLibtorrentPython(), "python3-libtorrent");
//
// Both return from the calling function (a test body or SetUp) when the
// need is not met.

#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace varmel::test {

inline bool toolsRequired()
{
    return qEnvironmentVariable("VARMEL_REQUIRE_TOOLS") == QLatin1String("1");
}

// The first program of the list not found on PATH; empty when all are there.
inline std::string firstMissingTool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return tool;
    }
    return {};
}

// For a check inside a test that uses one more program: made where the
// program is there, and always under VARMEL_REQUIRE_TOOLS=1 (where a
// missing one then fails the check instead of leaving it out).
inline bool mayUseTool(const char *tool)
{
    return toolsRequired() || !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

// What a test prints when a need is not met, and whether it fails for it.
inline std::string missingMessage(const std::string &what)
{
    return what + (toolsRequired() ? " is missing, and VARMEL_REQUIRE_TOOLS=1 requires it (run scripts/setup)"
                                   : " is missing; the test is skipped");
}

} // namespace varmel::test

#define VARMEL_NEED(present, what)                                                                                     \
    do {                                                                                                               \
        if (!(present)) {                                                                                              \
            if (::varmel::test::toolsRequired())                                                                       \
                GTEST_FAIL() << ::varmel::test::missingMessage(what);                                                  \
            else                                                                                                       \
                GTEST_SKIP() << ::varmel::test::missingMessage(what);                                                  \
        }                                                                                                              \
    } while (false)

#define VARMEL_NEED_TOOLS(...)                                                                                         \
    do {                                                                                                               \
        const std::string varmelMissingTool = ::varmel::test::firstMissingTool({__VA_ARGS__});                         \
        VARMEL_NEED(varmelMissingTool.empty(), varmelMissingTool);                                                     \
    } while (false)
