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

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);

    // The socket in the user's runtime folder (private to the user), else in
    // the temporary folder under a name with the user id.
    static QString defaultServerName();

    // Hands the arguments to a running instance; true when one took them.
    // Blocks for at most a few seconds; call before any window exists.
    bool forward(const QStringList &arguments) const;
    // Becomes the running instance. A socket left behind by a crashed
    // instance is replaced; a live one is not. False when neither works.
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    const QString &serverName() const { return m_name; }

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    void accept();

    QString m_name;
    QLocalServer m_server;
};

} // namespace varmel
