#pragma once

// Real programs (BitTorrent clients, trackers, curl, ffmpeg) started by
// tests: one way to run a tool, one way to keep a child alive for a test,
// and the loopback ports they listen on. Every child is killed when the test
// program ends, also when it crashes or CTest stops it at its time limit.

#include "support/wait_until.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/prctl.h>
#include <csignal>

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

// A TCP port on 127.0.0.1 that was free a moment ago (bound, noted, released).
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// True once something accepts connections on 127.0.0.1:port (a started
// tracker or client is not listening yet at once).
inline bool waitForListener(quint16 port, int timeoutMs = 15000)
{
    return waitUntil(
        [port] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            const bool up = s.waitForConnected(200);
            s.abort();
            return up;
        },
        timeoutMs);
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
