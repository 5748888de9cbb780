#include "shell/desktop_handoff.h"

#include "support/await.h"

#include <QList>
#include <gtest/gtest.h>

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
