#pragma once

// Real programs (BitTorrent clients, trackers, curl, ffmpeg) started by
// tests: one way to run a tool, one way to keep a child alive for a test,
// and the loopback ports they listen on. Every child is killed when the test
// program ends, also when it crashes or CTest stops it at its time limit.

#include "support/wait_until.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <string>

namespace varmel::test {

// Debian's interpreter: the python3 on PATH may lack Debian's modules.
inline const QString kDebianPython = QStringLiteral("/usr/bin/python3");
inline constexpr int kToolTimeoutMs = 30000;

inline void dieWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct ToolRun
{
    int exitCode = -1; // -1 when it did not start, crashed or ran out of time
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// Runs a program to its end (killed after timeoutMs).
inline ToolRun runTool(const QString &program, const QStringList &args, const QString &workDir = {},
                       int timeoutMs = kToolTimeoutMs)
{
    QProcess p;
    dieWithParent(p);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

inline bool haveLibtorrentPython()
{
    static const bool present = runTool(kDebianPython, {QStringLiteral("-c"), QStringLiteral("import libtorrent")}).ok();
    return present;
}

// A port on 127.0.0.1, free for TCP and UDP a moment ago, for a tool to
// listen on or for a connection to be refused at. It is drawn below the
// kernel's ephemeral range: a port the kernel handed out there and the probe
// released can go at once to any outgoing connection of the suite running in
// parallel, while one drawn below it is only taken by a test that drew the
// same number.
inline quint16 freeLoopbackPort()
{
    constexpr quint16 kFallbackEphemeralLow = 32768;
    constexpr quint16 kLowest = 10000;
    constexpr int kDraws = 200;
    quint16 ephemeralLow = kFallbackEphemeralLow;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const uint low = range.readAll().simplified().split(' ').value(0).toUInt(&ok);
        if (ok && low > kLowest + 1000u && low <= 65535u)
            ephemeralLow = quint16(low);
    }
    for (int draw = 0; draw < kDraws; ++draw) {
        const auto port = quint16(QRandomGenerator::global()->bounded(uint(kLowest), uint(ephemeralLow)));
        QTcpServer tcp;
        QUdpSocket udp;
        if (tcp.listen(QHostAddress::LocalHost, port) && udp.bind(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The inodes of the TCP sockets listening on port, from the kernel's tables
// (IPv4 and IPv6: a tool may bind 127.0.0.1 through an IPv6 socket).
inline QList<QByteArray> listeningSocketInodes(quint16 port)
{
    constexpr QByteArrayView kListenState = "0A";
    QList<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the column names
        while (!f.atEnd()) {
            const QList<QByteArray> cols = f.readLine().simplified().split(' ');
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (cols.size() < 10 || cols[3] != kListenState)
                continue;
            bool ok = false;
            if (cols[1].mid(cols[1].lastIndexOf(':') + 1).toUInt(&ok, 16) == port && ok)
                inodes << cols[9];
        }
    }
    return inodes;
}

// Whether the process pid itself listens on port. Whether something accepts
// on the port is not enough: a tool that could not bind it ends, and whoever
// holds the port would answer instead.
inline bool listensOn(qint64 pid, quint16 port)
{
    const QList<QByteArray> inodes = listeningSocketInodes(port);
    if (pid <= 0 || inodes.isEmpty())
        return false;
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator(QStringLiteral("/proc/%1/fd").arg(pid).toStdString(), error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        for (const QByteArray &inode : inodes)
            if (target == "socket:[" + inode.toStdString() + "]")
                return true;
    }
    return false;
}

// True once the process pid listens on 127.0.0.1:port (a started tool is
// not listening yet at once).
inline bool waitForListener(quint16 port, qint64 pid, int timeoutMs = 15000)
{
    return waitUntil([&] { return listensOn(pid, port); }, timeoutMs);
}

// Whether `signal` waits to be delivered to `pid`, for the process or one of
// its threads; nothing once the process is gone. Two equal signals pending
// at once are delivered as one.
inline bool isPending(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const quint64 bit = quint64(1) << (signal - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & bit)
                return true;
        }
    }
    return false;
}

// Waits until `signal`, sent to `pid`, has been taken (is pending no more),
// looking closely and without the event loop, so that a signal sent next
// follows within a fraction of a millisecond, as a closed terminal's second
// SIGHUP does. False when it is still pending after `timeoutMs`.
inline bool waitUntilTaken(qint64 pid, int signal, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isPending(pid, signal)) {
        if (deadline.hasExpired())
            return false;
        ::usleep(100);
    }
    return true;
}

// A child that runs for the length of a test and is always killed at its end.
class ChildProcess
{
public:
    ChildProcess(const QString &program, const QStringList &args, const QString &workDir = {})
    {
        dieWithParent(m_proc);
        m_proc.setProgram(program);
        m_proc.setArguments(args);
        if (!workDir.isEmpty())
            m_proc.setWorkingDirectory(workDir);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
    }
    ~ChildProcess()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() { return m_proc.waitForStarted(5000); }
    qint64 pid() const { return m_proc.processId(); }
    // Waits for a line starting with prefix in the program's output.
    bool waitForLine(const QByteArray &prefix, int timeoutMs = 20000)
    {
        return waitForOutput(
            [&] {
                for (const QByteArray &line : m_out.split('\n'))
                    if (line.startsWith(prefix))
                        return true;
                return false;
            },
            timeoutMs);
    }
    // Waits for text anywhere in the program's output (status lines that end
    // in a carriage return included).
    bool waitForText(const QByteArray &text, int timeoutMs = 20000)
    {
        return waitForOutput([&] { return m_out.contains(text); }, timeoutMs);
    }
    QByteArray output()
    {
        m_out += m_proc.readAll();
        return m_out;
    }

private:
    // A program that has exited will print nothing more: give up at once
    // rather than at the time limit, so the failure shows its last words.
    template <typename Pred>
    bool waitForOutput(Pred seen, int timeoutMs)
    {
        bool exited = false;
        const bool ok = waitUntil(
            [&] {
                m_out += m_proc.readAll();
                if (seen())
                    return true;
                exited = m_proc.state() == QProcess::NotRunning;
                return exited;
            },
            timeoutMs);
        return ok && !exited;
    }

    QProcess m_proc;
    QByteArray m_out;
};

} // namespace varmel::test
