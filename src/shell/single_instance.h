#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace varmel {

// Keeps one window per user: the first start listens on a per-user local
// socket; a later start hands its arguments (opened links and files) to it
// and exits.
//
// The socket lives in a folder only the user can enter, and both ends check
// who is at the other (SO_PEERCRED): another local user can neither take the
// links a start hands over (a magnet link names the film) nor push links
// into the running window.
//
// A message is a 32-bit big-endian length and a QDataStream of the
// arguments; the running instance answers one byte once it has them, so the
// later start only exits after its links have arrived.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kMaxMessageBytes = 1 << 20;
    static constexpr std::chrono::milliseconds kClientTimeout{3'000};
    // Once connected, the running window exists: a busy one (a loaded machine,
    // software OpenGL) is waited for rather than answered with a second window.
    static constexpr std::chrono::milliseconds kAcknowledgeTimeout{30'000};
    static constexpr char kAcknowledge = '\x06';

    // The longest socket path a local address holds (sun_path, less its end).
    static constexpr qsizetype kMaxSocketPathBytes = 107;

    // Where the socket lives, or why no folder will do.
    struct Place {
        QString name;    // the socket's path; empty when no folder will do
        QString refusal; // then: the path tried and why it cannot be used
    };

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    explicit SingleInstance(const Place &place, QObject *parent = nullptr);

    // The socket in the user's runtime folder, private to the user by the
    // system: $XDG_RUNTIME_DIR, else /run/user/<uid> where that exists (su,
    // sudo and cron drop the variable). Without one, a private folder
    // "varmel-<uid>" of our own in the temporary folder (made when missing);
    // when someone else made that first, the program's own data folder.
    static Place defaultPlace();
    // The same for given folders, best first (empty ones skipped); no
    // `dataFolder` leaves the temporary folder the last resort.
    static Place placeIn(const QStringList &runtimeFolders, const QString &tempFolder,
                         const QString &dataFolder = QString());
    // Why `path` is not a real folder (no link) of this user's that nobody
    // else may enter; empty when it is one.
    static QString folderRefusal(const QString &path);

    // File arguments as the running instance must read them: a relative
    // path is made absolute against the starting process's working folder.
    // Links (anything with a scheme such as "magnet:") stay as they are.
    static QStringList resolvedArguments(const QStringList &arguments, const QString &workingFolder);

    // Hands the arguments (resolved against the working folder) to a running
    // instance of this same user; true when one took them. Never sends to a
    // socket another user owns or listens on. Blocks for at most a few
    // seconds; call before any window exists.
    bool forward(const QStringList &arguments) const;
    // Becomes the running instance. A socket left behind by a crashed
    // instance is replaced; a live one is not. False when neither works.
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    const QString &serverName() const { return m_name; }
    // After a failed listen(): the socket's path and why, for the log.
    QString listenFailure() const;

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    void accept();

    QString m_name;
    QString m_refusal;
    QLocalServer m_server;
};

} // namespace varmel
