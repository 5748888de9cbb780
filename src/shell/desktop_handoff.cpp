/*
 * Hands magnet links and torrent files to the desktop's BitTorrent client and web links to the
 * browser, reporting each failure through noticeRaised. openExternally awaits handlerFor for the
 * entry. It then lets QDesktopServices open the URL when the handler says the desktop opens it,
 * and otherwise starts the entry's program through launch. The first instance constructed becomes
 * s_instance, which create hands to QML.
 */
#include "shell/desktop_handoff.h"

#include "shell/desktop_entry.h"
#include "shell/mime_apps.h"
#include "storage/fmt.h"

#include <QCoro/QCoroProcess>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QStandardPaths>

namespace varmel {

namespace {

// Set only by the first constructor, and cleared only by that same object's destructor.
DesktopHandoff *s_instance = nullptr;

constexpr std::chrono::milliseconds kXdgMimeTimeout{5'000};
const QString kXdgMime = QStringLiteral("xdg-mime");
const QString kXdgOpen = QStringLiteral("xdg-open");
// A desktop entry is a few kilobytes; a huge one is not read.
constexpr qint64 kMaxEntryBytes = 1024 * 1024;
// This program registers itself for magnet links and torrent files; handing
// a link back to itself would only open the inspector again.
const QString kOwnEntry = QStringLiteral("varmel.desktop");

} // namespace

namespace {

// Returns the trimmed output of "xdg-mime query default <type>". A process that fails to start or
// outlives kXdgMimeTimeout yields an empty string, which the caller reads as no default.
QCoro::Task<QString> xdgMimeDefault(QString mimeType)
{
    QProcess process;
    process.start(kXdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!co_await qCoro(process).waitForStarted())
        co_return QString();
    co_await qCoro(process).waitForFinished(kXdgMimeTimeout);
    // Still running means the timeout hit, so the process is killed and reaped before returning.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        co_return QString();
    }
    co_return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// False when the entry is not found, is over kMaxEntryBytes or unreadable, has no usable Exec
// line, or names a program not found on PATH.
bool launchEntry(const QString &entry, const QUrl &url)
{
    const MimeApps::Folders folders = MimeApps::environmentFolders();
    const QString path = MimeApps::desktopEntryPath(entry, QStringList{folders.dataHome} + folders.dataDirs,
                                                    [](const QString &p) { return QFileInfo(p).isFile(); });
    QFile file(path);
    if (path.isEmpty() || file.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly))
        return false;
    QStringList arguments =
        DesktopEntry::execArguments(DesktopEntry::execLine(QString::fromUtf8(file.read(kMaxEntryBytes))), url);
    if (arguments.isEmpty())
        return false;
    const QString named = arguments.takeFirst();
    // A bare program name is resolved on PATH; an absolute path is used as given.
    const QString program = QFileInfo(named).isAbsolute() ? named : QStandardPaths::findExecutable(named);
    if (program.isEmpty())
        return false;
    // An argument list, never a shell: the link is one argument whatever it holds.
    return QProcess::startDetached(program, arguments);
}

} // namespace

DesktopHandlers DesktopHandlers::system()
{
    DesktopHandlers handlers;
    // Only with xdg-open present may the desktop open the URL itself; otherwise the entry is
    // launched by hand.
    handlers.handlerFor = [](QString mimeType) -> QCoro::Task<DesktopHandler> {
        const bool xdgOpen = !QStandardPaths::findExecutable(kXdgOpen).isEmpty();
        // Many desktops come without xdg-utils; the association files it
        // would read are still there.
        if (!QStandardPaths::findExecutable(kXdgMime).isEmpty()) {
            const QString answer = co_await xdgMimeDefault(mimeType);
            if (!answer.isEmpty() && answer != kOwnEntry)
                co_return DesktopHandler{answer, xdgOpen};
        }
        // No default, or this program is the default: the next installed
        // handler, which the desktop would not pick by itself.
        co_return DesktopHandler{MimeApps::defaultHandler(mimeType, kOwnEntry), false};
    };
    handlers.open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    handlers.launch = launchEntry;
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
    // The lookup may wait on a process. If this object is destroyed meanwhile, the QPointer goes
    // null and no member is touched.
    QPointer<DesktopHandoff> self(this);
    const DesktopHandler handler = co_await m_handlers.handlerFor(mimeType);
    if (!self)
        co_return;
    const QString kind = magnet ? QStringLiteral("magnet links") : QStringLiteral(".torrent files");
    if (!handler.entry.isEmpty() && handler.entry != kOwnEntry) {
        const QString what = magnet ? QStringLiteral("magnet link") : QStringLiteral(".torrent file");
        // The encoded form is what a client receives as one argument. A 200,000-byte link exceeds
        // kMaxLinkBytes (131071) and is refused.
        const qsizetype bytes = url.toEncoded().size();
        if (bytes > kMaxLinkBytes) {
            emit noticeRaised(QStringLiteral("This %1 is too long (%2) to hand to another app.")
                                  .arg(what, Fmt::bytes(bytes)));
            co_return;
        }
        // QDesktopServices without xdg-open may give the link to a web browser.
        if (handler.desktopOpens) {
            if (!m_handlers.open(url))
                emit noticeRaised(QStringLiteral("The desktop could not open the %1 (xdg-open did not start).").arg(what));
            co_return;
        }
        // An unset launch or a failed start falls through to the no-app notice, as does an empty
        // handler.
        if (m_handlers.launch && m_handlers.launch(handler.entry, url))
            co_return;
    }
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
