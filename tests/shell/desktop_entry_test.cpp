/*
 * Checks, row by row, the two static helpers of DesktopEntry. execLine pulls the Exec value out of
 * a desktop entry's text, and execArguments turns such a value plus one URL into the argument list
 * a launcher would run. Each row runs under SCOPED_TRACE, so a failed expectation names its row.
 */
#include "shell/desktop_entry.h"

#include <gtest/gtest.h>

using namespace varmel;

namespace {

// The dn part is percent-encoded, so the expected arguments use toString(QUrl::FullyEncoded) to
// show the link arrives in its encoded form.
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=A%20film");

TEST(DesktopEntry, ExecLineComesFromTheEntryGroup)
{
    struct Case {
        const char *name;
        QString text;
        QString exec;
    };
    // Only the [Desktop Entry] group counts. An Exec under an action group, a key that merely
    // starts or ends with Exec, or text before any group gives an empty string. \s and doubled
    // backslashes are unescaped once, as string escapes.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nName=T\nExec=transmission-gtk %U\n", "transmission-gtk %U"},
        {"blanks around", "[Desktop Entry]\n  Exec = qbittorrent %U  \n", "qbittorrent %U"},
        {"an action's Exec is not the entry's", "[Desktop Action New]\nExec=other\n[Desktop Entry]\nExec=app %u\n",
         "app %u"},
        {"a key that only begins with Exec", "[Desktop Entry]\nExecOther=x\nTryExec=y\n", ""},
        {"string escapes", "[Desktop Entry]\nExec=app\\sname \"a\\\\\\\\b\" %u\n", "app name \"a\\\\b\" %u"},
        {"no entry group", "Exec=app\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntry::execLine(c.text), c.exec);
    }
}

TEST(DesktopEntry, ExecArgumentsTakeTheLinkAsOneArgument)
{
    const QUrl magnet(kMagnet);
    const QString magnetText = magnet.toString(QUrl::FullyEncoded);
    // The file name holds spaces and shell syntax, to show that it arrives as one argument and is
    // never split.
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/A film; rm -rf ~.torrent"));
    struct Case {
        const char *name;
        QString exec;
        QUrl url;
        QStringList arguments;
    };
    // The URL fills %u, %U, %f or %F, and becomes a local path only for %f or %F with a file URL.
    // Other codes vanish and %% becomes %. Quoted text is one argument with its codes left alone.
    // With no code, the URL is appended. An unclosed quote or an empty line gives no list.
    const Case cases[] = {
        {"%U", "transmission-gtk %U", magnet, {"transmission-gtk", magnetText}},
        {"%u", "deluge-gtk %u", magnet, {"deluge-gtk", magnetText}},
        {"%f with a file", "ktorrent %f", file, {"ktorrent", "/tmp/A film; rm -rf ~.torrent"}},
        {"%F with a file", "ktorrent %F", file, {"ktorrent", "/tmp/A film; rm -rf ~.torrent"}},
        {"%u with a file", "app %u", file, {"app", file.toString(QUrl::FullyEncoded)}},
        {"%f with a link", "app %f", magnet, {"app", magnetText}},
        {"other codes dropped", "app %i %c %k --x %U", magnet, {"app", "--x", magnetText}},
        {"code inside a word", "app --add=%u", magnet, {"app", "--add=" + magnetText}},
        {"percent sign", "app --rate=50%% %u", magnet, {"app", "--rate=50%", magnetText}},
        {"quoted argument", "\"/opt/My Client/bin/client\" \"a \\\"b\\\" \\$c\" %U", magnet,
         {"/opt/My Client/bin/client", "a \"b\" $c", magnetText}},
        {"codes are not expanded in quotes", "app \"%u\"", magnet, {"app", "%u", magnetText}},
        {"no code: the link goes last", "qbittorrent", magnet, {"qbittorrent", magnetText}},
        {"blank runs", "  app   -a\t%u  ", magnet, {"app", "-a", magnetText}},
        {"open quote", "\"app %u", magnet, {}},
        {"empty", "", magnet, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntry::execArguments(c.exec, c.url), c.arguments);
    }
}

} // namespace
