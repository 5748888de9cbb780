#include "shell/desktop_handoff.h"

#include "shell/mime_apps.h"

#include <QCoro/QCoroProcess>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QStandardPaths>

namespace varmel {

namespace {

DesktopHandoff *s_instance = nullptr;

constexpr std::chrono::milliseconds kXdgMimeTimeout{5'000};
const QString kXdgMime = QStringLiteral("xdg-mime");
// This program registers itself for magnet links and torrent files; handing
// a link back to itself would only open the inspector again.
const QString kOwnEntry = QStringLiteral("varmel.desktop");

} // namespace

DesktopHandlers DesktopHandlers::system()
{
    DesktopHandlers handlers;
    handlers.handlerFor = [](QString mimeType) -> QCoro::Task<QString> {
        // Many desktops come without xdg-utils; the association files it
        // would read are still there.
        if (QStandardPaths::findExecutable(kXdgMime).isEmpty())
            co_return MimeApps::defaultHandler(mimeType, kOwnEntry);
        QProcess process;
        process.start(kXdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
        if (!co_await qCoro(process).waitForStarted())
            co_return QString();
        co_await qCoro(process).waitForFinished(kXdgMimeTimeout);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            co_return QString();
        }
        co_return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    handlers.open = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return handlers;
}

DesktopHandoff::DesktopHandoff(QObject *parent) : QObject(parent)
{
    if (!s_instance)
        s_instance = this;
}

DesktopHandoff::~DesktopHandoff()
{
    if (s_instance == this)
        s_instance = nullptr;
}

DesktopHandoff *DesktopHandoff::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(s_instance, QQmlEngine::CppOwnership);
    return s_instance;
}

QCoro::Task<> DesktopHandoff::openExternally(QUrl url)
{
    const bool magnet = url.scheme() == QLatin1String("magnet");
    const QString mimeType = magnet ? QStringLiteral("x-scheme-handler/magnet")
                                    : QStringLiteral("application/x-bittorrent");
    QPointer<DesktopHandoff> self(this);
    const QString handler = co_await m_handlers.handlerFor(mimeType);
    if (!self)
        co_return;
    if (!handler.isEmpty() && handler != kOwnEntry) {
        m_handlers.open(url);
        co_return;
    }
    const QString kind = magnet ? QStringLiteral("magnet links") : QStringLiteral(".torrent files");
    emit noticeRaised(
        QStringLiteral("No app on this computer is registered to open %1. Install a BitTorrent client to use it.")
            .arg(kind));
}

void DesktopHandoff::openExternallyUrl(const QUrl &url)
{
    openExternally(url);
}

void DesktopHandoff::openLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        emit noticeRaised(kOnlyWebLinksNotice);
        return;
    }
    m_handlers.open(url);
}

} // namespace varmel
