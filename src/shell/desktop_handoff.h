#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace varmel {

// Which program the desktop opens a kind of link or file with. Tests give
// their own answer; the default asks xdg-mime, and reads the XDG association
// files when it is not installed or names this program.
struct DesktopHandler {
    // The desktop entry ("transmission-gtk.desktop"), empty when there is none.
    QString entry;
    // The desktop itself opens the link with this entry (xdg-open); else the
    // entry's program is started by hand.
    bool desktopOpens = false;
};

struct DesktopHandlers {
    // The handler registered for a MIME type ("x-scheme-handler/magnet")
    // other than this program.
    std::function<QCoro::Task<DesktopHandler>(QString mimeType)> handlerFor;
    // Hands a URL to the desktop; false when it could not (xdg-open did
    // not start).
    std::function<bool(const QUrl &)> open;
    // Starts a desktop entry's program for a URL; false when it could not.
    std::function<bool(const QString &entry, const QUrl &)> launch;

    static DesktopHandlers system();
};

// What leaves the program for another one: magnet links and torrent files
// for the desktop's BitTorrent client, web pages for the browser. A refusal
// or a missing client becomes a notice. One per process, made by AppState.
class DesktopHandoff : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static inline const QString kOnlyWebLinksNotice =
        QStringLiteral("Only web links (http or https) can be opened from Varmel.");
    // The longest argument Linux hands to a program (MAX_ARG_STRLEN, 32
    // pages, less the terminating zero): a longer link can reach no client.
    static constexpr qsizetype kMaxLinkBytes = 32 * 4096 - 1;

    // The argument keeps QML from making an object of its own.
    explicit DesktopHandoff(QObject *parent);
    ~DesktopHandoff() override;

    // The one instance, for the QML singleton.
    static DesktopHandoff *create(QQmlEngine *, QJSEngine *);

    void setHandlers(DesktopHandlers handlers) { m_handlers = std::move(handlers); }

    // Hands a magnet link or torrent file to the desktop's BitTorrent client;
    // a notice says what failed: no client, a link too long for one, or a
    // client that did not start.
    QCoro::Task<> openExternally(QUrl url);
    // The same for QML, which cannot wait.
    Q_INVOKABLE void openExternallyUrl(const QUrl &url);
    // Opens a web page (a licence, a source page) with the desktop; anything
    // but http(s) is refused with a notice.
    Q_INVOKABLE void openLink(const QUrl &url);

signals:
    void noticeRaised(const QString &text);

private:
    DesktopHandlers m_handlers = DesktopHandlers::system();
};

} // namespace varmel
