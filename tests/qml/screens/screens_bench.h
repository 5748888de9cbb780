#pragma once

// What the torrent screens' QML tests drive: the one AppState with stub
// providers of the three index kinds on 127.0.0.1, the desktop's answers, the
// clipboard and row states.

#include "support/test_http_server.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace varmel {
class AppState;
class TorrentSearchController;
} // namespace varmel

class ScreensBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
    // The longest text the program cuts a name to, its "…" left out.
    Q_PROPERTY(int shownTextChars READ shownTextChars CONSTANT)

public:
    explicit ScreensBench(QObject *parent = nullptr);
    ~ScreensBench() override;

    // Enables exactly the named stub providers, in this order: "YTS"
    // (YTS-style JSON), "Bay" (ApiBay-style JSON), "Indexer" (Torznab XML),
    // "Blocked" (answers a web page), "Faulty" (a Torznab error document of
    // a wrong key), "Limited" (one of a reached request limit), "Slow"
    // (YTS-style, slow for queries holding "slow").
    Q_INVOKABLE void useProviders(const QStringList &names);
    // The named providers, then `failing` more that fail in turn as Blocked,
    // as Faulty and as an index that cannot be reached, named "Down 1"...,
    // then the providers named in `after`.
    Q_INVOKABLE void useProvidersAndFailing(const QStringList &names, int failing,
                                            const QStringList &after = QStringList());
    // The desktop entry registered for magnet links; empty for none.
    Q_INVOKABLE void setMagnetHandler(const QString &desktopEntry);
    Q_INVOKABLE void setRowState(varmel::TorrentSearchController *controller, const QString &key,
                                 const QString &kind, const QString &message = QString());
    // A local .torrent file opened in the inspector, as the desktop opens one.
    Q_INVOKABLE void inspectTorrentFile(const QUrl &file);
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE QStringList clipboardFormats() const;
    Q_INVOKABLE void setClipboardText(const QString &text);
    // Writes a torrent file with the given files (name, size pairs flattened)
    // and returns its URL.
    Q_INVOKABLE QUrl writeTorrent(const QString &name, const QStringList &files);
    // An empty file of that name in the same folder.
    Q_INVOKABLE QUrl writeEmptyFile(const QString &name);
    Q_INVOKABLE int requestCount(const QString &provider) const;

    QStringList openedUrls() const { return m_opened; }
    static int shownTextChars();

signals:
    void openedUrlsChanged();

private:
    struct Stub;
    std::vector<std::unique_ptr<Stub>> m_stubs;
    QString m_magnetHandler;
    QStringList m_opened;
    // A port on 127.0.0.1 that nothing listens on.
    quint16 m_closedPort = 0;
    // The run's own: two runs at once must not write each other's files.
    QTemporaryDir m_folder;
};
