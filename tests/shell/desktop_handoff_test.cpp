/*
 * Drives DesktopHandoff against fake or sandboxed desktops to check when a torrent file, magnet
 * link or web link is handed to another app, and when a notice is raised instead. DesktopHandlers
 * bundles three callables: handlerFor names the default desktop entry, open asks the desktop to
 * open the URL, and launch starts an entry itself. Each test swaps them in with setHandlers before
 * calling openExternally or openLink. The fixture records the last noticeRaised text and the URLs
 * opened. The later tests point PATH and the XDG variables at a temporary folder, so association
 * files and programs are read only from there.
 */
#include "shell/desktop_handoff.h"
#include "storage/fmt.h"

#include "support/await.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>

using namespace varmel;
using varmel::test::await;

namespace {

const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");

// The desktop always reports `handler` with its second field true, and every URL given to open is
// recorded. launch fails the test, because when the desktop opens its own default the handoff must
// not start a client by hand.
DesktopHandlers fakeDesktop(QString handler, QList<QUrl> *opened)
{
    DesktopHandlers handlers;
    handlers.handlerFor = [handler](QString) -> QCoro::Task<DesktopHandler> { co_return DesktopHandler{handler, true}; };
    handlers.open = [opened](const QUrl &url) {
        opened->append(url);
        return true;
    };
    handlers.launch = [](const QString &, const QUrl &) {
        ADD_FAILURE() << "the desktop opens its own default";
        return false;
    };
    return handlers;
}

class DesktopHandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // notice stays nullopt until a notice is raised, which lets tests tell "no notice" from an
        // empty text; tests reset it between steps.
        QObject::connect(&handoff, &DesktopHandoff::noticeRaised, [this](const QString &text) { notice = text; });
    }

    DesktopHandoff handoff{nullptr};
    std::optional<QString> notice;
    QList<QUrl> opened;
};

// Creates missing parent folders first. ASSERT_TRUE in a void helper only returns from the helper,
// so a failed open skips the write while the calling test goes on.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// Sets an environment variable for one scope, then puts the old value back.
class ScopedEnv {
public:
    // m_had is read before setenv so the destructor can tell an unset variable from an empty one,
    // and unset it instead of leaving it empty. Copying is deleted because two owners would each
    // restore the same variable.
    ScopedEnv(const char *name, const QString &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        ::setenv(name, value.toUtf8().constData(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.constData(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// Three steps. An empty handler name gives the .torrent notice. A handler that is this program
// itself, varmel.desktop, counts as none and gives the magnet notice, with nothing opened. Only a
// real client gets the link through open, with no notice.
TEST_F(DesktopHandoffTest, OpenExternallyNeedsAnotherApp)
{
    handoff.setHandlers(fakeDesktop(QString(), &opened));
    await(handoff.openExternally(QUrl(QStringLiteral("file.torrent"))));
    EXPECT_EQ(notice, QStringLiteral("No app on this computer is registered to open .torrent files. Install a "
                                     "BitTorrent client to use it."));
    handoff.setHandlers(fakeDesktop(QStringLiteral("varmel.desktop"), &opened));
    await(handoff.openExternally(QUrl(kMagnet)));
    EXPECT_EQ(notice, QStringLiteral("No app on this computer is registered to open magnet links. Install a "
                                     "BitTorrent client to use it."));
    EXPECT_TRUE(opened.isEmpty());
    notice.reset();
    handoff.setHandlers(fakeDesktop(QStringLiteral("transmission-gtk.desktop"), &opened));
    await(handoff.openExternally(QUrl(kMagnet)));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(kMagnet)});
    EXPECT_FALSE(notice);
}

// A link the client never got says why: one longer than Linux hands to a
// program (an index's magnet link with thousands of trackers), or xdg-open
// that did not start. (The first used to say no app was registered, or,
// through xdg-open, nothing.)
TEST_F(DesktopHandoffTest, ALinkThatCannotBeHandedOverSaysWhy)
{
    const QString longMagnet = kMagnet + QStringLiteral("&tr=") + QString(DesktopHandoff::kMaxLinkBytes, u'x');
    // Filler length is kMaxLinkBytes minus the base link minus 4 for "&tr=", so the total is
    // exactly the limit. Plain letters need no percent-encoding, which the ASSERT confirms on the
    // encoded size.
    const QString fitting =
        kMagnet + QStringLiteral("&tr=") + QString(DesktopHandoff::kMaxLinkBytes - kMagnet.size() - 4, u'x');
    ASSERT_EQ(QUrl(fitting).toEncoded().size(), DesktopHandoff::kMaxLinkBytes);
    // The too-long notice quotes the encoded length as formatted by Fmt::bytes.
    const QString tooLong = QStringLiteral("This magnet link is too long (") + Fmt::bytes(QUrl(longMagnet).toEncoded().size())
                            + QStringLiteral(") to hand to another app.");
    const QString notOpened = QStringLiteral("The desktop could not open the magnet link (xdg-open did not start).");
    struct Case {
        const char *name;
        QString link;
        bool desktopOpens;
        bool opens; // what xdg-open or the client's start answers
        std::optional<QString> notice;
        int handedOver;
    };
    // A too-long link is refused before open or launch runs (handedOver 0), on either route. A
    // link of exactly the limit is handed over. When the handoff answers false, the notice names
    // xdg-open, and the one attempt still counts.
    const Case cases[] = {
        {"too long, through xdg-open", longMagnet, true, true, tooLong, 0},
        {"too long, the client started by hand", longMagnet, false, true, tooLong, 0},
        {"the longest that fits", fitting, true, true, std::nullopt, 1},
        {"xdg-open did not start", kMagnet, true, false, notOpened, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int handedOver = 0;
        DesktopHandlers handlers;
        // desktopOpens selects the route: true lets the desktop open the link, while false makes
        // the handoff start the client itself. Both lambdas count into handedOver, so each row
        // checks how many handoffs happened, not which route was taken.
        handlers.handlerFor = [&c](QString) -> QCoro::Task<DesktopHandler> {
            co_return DesktopHandler{QStringLiteral("transmission-gtk.desktop"), c.desktopOpens};
        };
        handlers.open = [&](const QUrl &) {
            ++handedOver;
            return c.opens;
        };
        handlers.launch = [&](const QString &, const QUrl &) {
            ++handedOver;
            return c.opens;
        };
        handoff.setHandlers(std::move(handlers));
        notice.reset();
        await(handoff.openExternally(QUrl(c.link)));
        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(handedOver, c.handedOver);
    }
}

TEST_F(DesktopHandoffTest, OnlyWebLinksAreOpened)
{
    handoff.setHandlers(fakeDesktop(QString(), &opened));
    // Only web links with a host pass. Script, file and network-share schemes, and https without a
    // host, all get kOnlyWebLinksNotice and never reach open. The upper-case scheme below shows
    // the check ignores case.
    for (const char *refused : {"javascript:alert(1)", "file:///etc/passwd", "smb://host/share", "https:nohost"}) {
        notice.reset();
        handoff.openLink(QUrl(QString::fromLatin1(refused)));
        EXPECT_EQ(notice, DesktopHandoff::kOnlyWebLinksNotice) << refused;
    }
    EXPECT_TRUE(opened.isEmpty());
    notice.reset();
    handoff.openLink(QUrl(QStringLiteral("HTTPS://creativecommons.org/licenses/by/4.0/")));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(notice);
}

TEST_F(DesktopHandoffTest, WithoutXdgMimeTheAssociationFilesAreRead)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath("bin"), config = root.filePath("config"), share = root.filePath("share");
    QDir().mkpath(bin);
    // PATH holds only an empty bin, so xdg-mime cannot be found, as asserted below. Every XDG
    // variable points inside root, so DesktopHandlers::system() reads only the files written here.
    // XDG_CURRENT_DESKTOP is emptied so no desktop-prefixed list applies.
    const ScopedEnv path("PATH", bin);
    const ScopedEnv configHome("XDG_CONFIG_HOME", config);
    const ScopedEnv configDirs("XDG_CONFIG_DIRS", root.filePath("etc"));
    const ScopedEnv dataHome("XDG_DATA_HOME", root.filePath("data"));
    const ScopedEnv dataDirs("XDG_DATA_DIRS", share);
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", QString());
    ASSERT_TRUE(QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty());
    // The entries only need to exist for these rows; nothing in their groups is used.
    writeFile(share + "/applications/transmission-gtk.desktop", "[Desktop Entry]\n");
    writeFile(share + "/applications/varmel.desktop", "[Desktop Entry]\n");

    struct Case {
        const char *list;
        const char *url;
        bool handedOver;
    };
    // The type must match the URL, so a .torrent association does not serve a magnet link.
    // varmel.desktop is skipped for the next listed installed entry. An entry with no .desktop
    // file does not count. Every row that hands nothing over must raise a notice.
    const Case cases[] = {
        {"x-scheme-handler/magnet=transmission-gtk.desktop", "magnet", true},
        {"application/x-bittorrent=transmission-gtk.desktop", "file:///tmp/film.torrent", true},
        // The user's default is this program: the next installed client.
        {"x-scheme-handler/magnet=varmel.desktop;transmission-gtk.desktop", "magnet", true},
        {"x-scheme-handler/magnet=varmel.desktop", "magnet", false},
        // Listed but not installed.
        {"x-scheme-handler/magnet=deluge.desktop", "magnet", false},
        {"application/x-bittorrent=transmission-gtk.desktop", "magnet", false},
    };
    for (const Case &c : cases) {
        // Rewriting mimeapps.list each round replaces the previous row's association. In every row
        // that hands over, launch is expected to receive transmission-gtk.desktop.
        writeFile(config + "/mimeapps.list", QByteArray("[Default Applications]\n") + c.list + "\n");
        DesktopHandlers handlers = DesktopHandlers::system();
        handlers.open = [](const QUrl &) {
            ADD_FAILURE() << "without xdg-open the desktop cannot pick the client";
            return false;
        };
        handlers.launch = [this](const QString &entry, const QUrl &url) {
            EXPECT_EQ(entry, QStringLiteral("transmission-gtk.desktop"));
            opened.append(url);
            return true;
        };
        handoff.setHandlers(std::move(handlers));
        opened.clear();
        notice.reset();
        // "magnet" in a row stands for kMagnet; other rows give their URL as written.
        const QUrl url(qstrcmp(c.url, "magnet") == 0 ? kMagnet : QString::fromUtf8(c.url));
        await(handoff.openExternally(url));
        EXPECT_EQ(opened.size(), c.handedOver ? 1 : 0) << c.list << " " << c.url;
        EXPECT_EQ(notice.has_value(), !c.handedOver) << c.list << " " << c.url;
    }
}

namespace {

// Temporary XDG folders and a PATH of only their own bin folder.
class FakeDesktop {
public:
    // Members are built in declaration order: root before the ScopedEnv members, so root.filePath
    // is usable here. On destruction the variables are restored before the folder is removed.
    FakeDesktop()
        : path("PATH", root.filePath("bin")), configHome("XDG_CONFIG_HOME", root.filePath("config")),
          configDirs("XDG_CONFIG_DIRS", root.filePath("etc")), dataHome("XDG_DATA_HOME", root.filePath("data")),
          dataDirs("XDG_DATA_DIRS", root.filePath("share")), desktop("XDG_CURRENT_DESKTOP", QString())
    {
        QDir().mkpath(root.filePath("bin"));
    }

    QString file(const QString &relative) const { return root.filePath(relative); }

    // A program in bin that runs a shell script.
    void writeProgram(const QString &name, const QByteArray &script) const
    {
        // Each script gets a shebang and owner execute permission so it can be run from PATH.
        const QString path = file("bin/" + name);
        writeFile(path, "#!/bin/sh\n" + script);
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir root;

private:
    ScopedEnv path, configHome, configDirs, dataHome, dataDirs, desktop;
};

} // namespace

// xdg-mime names this program (it registered itself last): the association
// files name another client, which the program starts itself, since
// xdg-open would only hand the link back.
TEST_F(DesktopHandoffTest, WhenTheDefaultIsThisProgramTheNextClientIsStarted)
{
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.root.isValid());
    // The fake xdg-mime reports varmel.desktop as the default. The fake xdg-open writes a .called
    // file beside itself, so the last expectation can prove it never ran.
    desktop.writeProgram("xdg-mime", "echo varmel.desktop\n");
    desktop.writeProgram("xdg-open", "echo \"$@\" > \"$0.called\"\n");
    const QString argumentsFile = desktop.file("arguments");
    // Written aside and renamed, so the test never reads half of it.
    const QByteArray quoted = "'" + argumentsFile.toUtf8() + "'";
    // fake-client prints each argument on its own line into a .part file, then renames it. The
    // quotes keep a temporary path with spaces as one shell word.
    desktop.writeProgram("fake-client", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + quoted +
                                          ".part && /bin/mv " + quoted + ".part " + quoted + "\n");
    writeFile(desktop.file("share/applications/varmel.desktop"), "[Desktop Entry]\nExec=varmel %U\n");
    // The entry lies in a vendor subfolder, so its id is vendor-client.desktop, the name the cache
    // lists. The expected output shows %i dropped, "two words" kept whole, the action's Exec
    // ignored and the link last.
    writeFile(desktop.file("share/applications/vendor/client.desktop"),
              "[Desktop Entry]\nName=Client\nIcon=client\nExec=fake-client --add \"two words\" %i %U\n"
              "[Desktop Action New]\nExec=fake-client --new\n");
    writeFile(desktop.file("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/magnet=varmel.desktop\n");
    writeFile(desktop.file("share/applications/mimeinfo.cache"),
              "[MIME Cache]\nx-scheme-handler/magnet=varmel.desktop;vendor-client.desktop;\n");

    DesktopHandlers handlers = DesktopHandlers::system();
    handlers.open = [](const QUrl &) {
        ADD_FAILURE() << "xdg-open would give the link back to this program";
        return false;
    };
    handoff.setHandlers(std::move(handlers));
    await(handoff.openExternally(QUrl(kMagnet)));
    EXPECT_FALSE(notice);

    QFile arguments(argumentsFile);
    // The client runs on its own after starting, so the test polls until its output file appears.
    ASSERT_TRUE(varmel::test::waitUntil([&] { return arguments.exists(); }));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()), "--add\ntwo words\n" + kMagnet + "\n");
    EXPECT_FALSE(QFileInfo::exists(desktop.file("bin/xdg-open.called")));
}

// A client whose entry cannot be started is no client: the notice says so.
TEST_F(DesktopHandoffTest, AnEntryThatCannotStartGivesTheNotice)
{
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.root.isValid());
    // Both listed clients fail. One names a program absent from PATH; the other has an unclosed
    // quote, so no arguments can be built. Neither counts as a client, open must not be reached,
    // and a notice follows.
    writeFile(desktop.file("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/magnet=gone.desktop;quoted.desktop\n");
    writeFile(desktop.file("share/applications/gone.desktop"), "[Desktop Entry]\nExec=not-installed %u\n");
    writeFile(desktop.file("share/applications/quoted.desktop"), "[Desktop Entry]\nExec=\"unclosed %u\n");
    DesktopHandlers handlers = DesktopHandlers::system();
    handlers.open = [](const QUrl &) {
        ADD_FAILURE();
        return false;
    };
    handoff.setHandlers(std::move(handlers));
    await(handoff.openExternally(QUrl(kMagnet)));
    EXPECT_TRUE(notice.has_value());
}
