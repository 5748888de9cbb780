#include "shell/desktop_handoff.h"

#include "support/await.h"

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

DesktopHandlers fakeDesktop(QString handler, QList<QUrl> *opened)
{
    DesktopHandlers handlers;
    handlers.handlerFor = [handler](QString) -> QCoro::Task<QString> { co_return handler; };
    handlers.open = [opened](const QUrl &url) { opened->append(url); };
    return handlers;
}

class DesktopHandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&handoff, &DesktopHandoff::noticeRaised, [this](const QString &text) { notice = text; });
    }

    DesktopHandoff handoff{nullptr};
    std::optional<QString> notice;
    QList<QUrl> opened;
};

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

TEST_F(DesktopHandoffTest, OnlyWebLinksAreOpened)
{
    handoff.setHandlers(fakeDesktop(QString(), &opened));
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
    const ScopedEnv path("PATH", bin);
    const ScopedEnv configHome("XDG_CONFIG_HOME", config);
    const ScopedEnv configDirs("XDG_CONFIG_DIRS", root.filePath("etc"));
    const ScopedEnv dataHome("XDG_DATA_HOME", root.filePath("data"));
    const ScopedEnv dataDirs("XDG_DATA_DIRS", share);
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", QString());
    ASSERT_TRUE(QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty());
    writeFile(share + "/applications/transmission-gtk.desktop", "[Desktop Entry]\n");
    writeFile(share + "/applications/varmel.desktop", "[Desktop Entry]\n");

    struct Case {
        const char *list;
        const char *url;
        bool handedOver;
    };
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
        writeFile(config + "/mimeapps.list", QByteArray("[Default Applications]\n") + c.list + "\n");
        DesktopHandlers handlers = DesktopHandlers::system();
        handlers.open = [this](const QUrl &url) { opened.append(url); };
        handoff.setHandlers(std::move(handlers));
        opened.clear();
        notice.reset();
        const QUrl url(qstrcmp(c.url, "magnet") == 0 ? kMagnet : QString::fromUtf8(c.url));
        await(handoff.openExternally(url));
        EXPECT_EQ(opened.size(), c.handedOver ? 1 : 0) << c.list << " " << c.url;
        EXPECT_EQ(notice.has_value(), !c.handedOver) << c.list << " " << c.url;
    }
}
