// The real program under a private X server: its window, single-instance
// forwarding of opened links, and a clean quit.

#include "support/processes.h"
#include "support/required_tools.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

using namespace varmel::test;

namespace {

const QString kProgram = QStringLiteral(VARMEL_BINARY_DIR "/src/app/varmel");
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
constexpr int kStartTimeoutMs = 60'000;

// A private Xvfb; -displayfd tells which display it took. It must not reset
// when its last client leaves: the window searches come and go while the
// program connects, and a connection that arrives during a reset is dropped
// ("could not connect to display").
class XServer {
public:
    XServer()
    {
        dieWithParent(m_proc);
        // Its complaints belong in the test's log.
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_proc.waitForStarted(5000))
            return;
        waitUntil([&] { return m_proc.canReadLine() || m_proc.state() == QProcess::NotRunning; }, 30'000);
        const QByteArray line = m_proc.readLine().trimmed();
        if (!line.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(line);
    }
    ~XServer()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    const QString &display() const { return m_display; }
    bool running() const { return m_proc.state() == QProcess::Running; }

private:
    QProcess m_proc;
    QString m_display;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VARMEL_NEED_TOOLS("Xvfb", "xdotool");
        ASSERT_FALSE(x.display().isEmpty());
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Nothing leaves this machine: the catalogue is a closed local port.
        env.insert(QStringLiteral("VARMEL_CATALOGUE_ROOT"), QStringLiteral("http://127.0.0.1:9"));
    }

    void start(QProcess &process, const QStringList &arguments)
    {
        dieWithParent(process);
        process.setProcessEnvironment(env);
        process.start(kProgram, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    ToolRun xdotool(const QStringList &arguments)
    {
        QProcess p;
        dieWithParent(p);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), arguments);
        if (!p.waitForFinished(kStartTimeoutMs))
            return {};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

    // The program's window, once it is mapped.
    QString windowId()
    {
        QString id;
        waitUntil(
            [&] {
                const ToolRun r = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^Varmel$")});
                id = QString::fromLatin1(r.out.split('\n').value(0).trimmed());
                return !id.isEmpty();
            },
            kStartTimeoutMs);
        return id;
    }

    // The colour of one pixel of the window, as ImageMagick prints it ("#17171C").
    QString pixel(const QString &id, int x, int y)
    {
        QProcess p;
        dieWithParent(p);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("import"), {QStringLiteral("-window"), id, QStringLiteral("-crop"),
                                           QStringLiteral("1x1+%1+%2").arg(x).arg(y), QStringLiteral("-depth"),
                                           QStringLiteral("8"), QStringLiteral("txt:-")});
        if (!p.waitForFinished(kStartTimeoutMs))
            return {};
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("#[0-9A-Fa-f]{6}")).match(QString::fromLatin1(p.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(0).toUpper() : QString();
    }

    QSize windowSize(const QString &id)
    {
        const ToolRun r = xdotool({QStringLiteral("getwindowgeometry"), id});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(QString::fromLatin1(r.out));
        return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
    }

    bool finishes(QProcess &process, int timeoutMs = kStartTimeoutMs)
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    XServer x;
    QTemporaryDir runtime;
    QProcessEnvironment env;
};

} // namespace

TEST_F(WindowTest, OneWindowTakesForwardedLinksAndQuitsCleanly)
{
    QProcess first;
    start(first, {});
    const QString id = windowId();
    ASSERT_FALSE(id.isEmpty()) << first.readAllStandardError().constData() << "X server on " << x.display().toStdString()
                               << (x.running() ? " running" : " gone");
    EXPECT_EQ(windowSize(id), QSize(980, 640));

    // The window tells the window manager its minimum size.
    if (mayUseTool("xprop")) {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
        ASSERT_TRUE(xprop.waitForFinished(kStartTimeoutMs));
        EXPECT_TRUE(xprop.readAllStandardOutput().contains("program specified minimum size: 980 by 640"));
    }

    // The sidebar's colour below its rows, once the first frame is drawn.
    QString sidebarColour;
    if (mayUseTool("import")) {
        waitUntil([&] { return pixel(id, 40, 500) == QStringLiteral("#17171C"); }, kStartTimeoutMs);
        sidebarColour = pixel(id, 40, 500);
        EXPECT_EQ(sidebarColour, QStringLiteral("#17171C"));
    }

    // A second start hands its magnet link to the first and leaves.
    QProcess second;
    start(second, {QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=Film")});
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first window shows the link in its inspector sheet over the dimmed
    // window: the sidebar below its rows darkens.
    if (mayUseTool("import")) {
        EXPECT_TRUE(waitUntil([&] { return pixel(id, 40, 500) != sidebarColour; }, kStartTimeoutMs))
            << pixel(id, 40, 500).toStdString();
    }
    const ToolRun windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral("^Varmel$")});
    EXPECT_EQ(windows.out.trimmed().split('\n').size(), 1);

    // Quit from the keyboard.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    xdotool({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("ctrl+q")});
    ASSERT_TRUE(finishes(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray err = first.readAllStandardError();
    EXPECT_FALSE(err.contains("QThread: Destroyed while thread")) << err.constData();
    EXPECT_FALSE(err.contains("QML")) << err.constData();
}

// A link given to the first start opens its sheet, although the sheets are
// made only after the window's first frame.
TEST_F(WindowTest, ALinkGivenAtStartShowsItsSheet)
{
    VARMEL_NEED_TOOLS("import");
    QProcess program;
    start(program, {QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=Film")});
    const QString id = windowId();
    ASSERT_FALSE(id.isEmpty()) << program.readAllStandardError().constData();
    // The sidebar below its rows, dimmed under the inspector sheet: neither
    // its own colour nor the black of a window not drawn yet.
    QString seen;
    EXPECT_TRUE(waitUntil(
        [&] {
            seen = pixel(id, 40, 500);
            return !seen.isEmpty() && seen != QStringLiteral("#17171C") && seen != QStringLiteral("#000000");
        },
        kStartTimeoutMs))
        << seen.toStdString();
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(finishes(program));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(program.readAllStandardError().contains("QML")) << "QML warnings";
}

// A logout, `kill` or a closed terminal ends the program as closing its
// window does: exit status 0 and its socket gone (it used to die with 143,
// leaving the socket and up to 5 s of watch position unsaved). A logout
// sends SIGTERM and SIGHUP back to back, a closed terminal SIGHUP twice (the
// second once its shell has ended, 0.3 s later with an exit trap of that
// length) and a script may `kill` twice: one request each (the second used to
// end the program at once, with 129 or 143). A case each: every one starts
// the whole program, which under the sanitizers and a loaded machine takes
// long.
struct QuitCase
{
    std::vector<int> sent;
    const char *name;
    std::chrono::milliseconds apart{0};  // from one signal taken to the next sent
};

void PrintTo(const QuitCase &quit, std::ostream *out)
{
    *out << quit.name;
}

class WindowQuitTest : public WindowTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(WindowQuitTest, QuitSignalsEndTheProgramInOrder)
{
    const QString socket = QDir(runtime.path()).filePath(QStringLiteral("varmel.socket"));
    QProcess program;
    start(program, {});
    ASSERT_FALSE(windowId().isEmpty()) << program.readAllStandardError().constData();
    ASSERT_TRUE(QFileInfo::exists(socket));
    const pid_t pid = pid_t(program.processId());
    bool first = true;
    for (const int signal : GetParam().sent) {
        if (!first)
            QThread::msleep(GetParam().apart.count());
        // A quit done by then leaves nothing to send to (a process that
        // has ended takes no signal, and it is gone once reaped).
        if (::kill(pid, signal) != 0) {
            ASSERT_FALSE(first);
            ASSERT_EQ(errno, ESRCH);
            break;
        }
        first = false;
        // Taken one by one, as from a terminal: two pending would be one.
        ASSERT_TRUE(waitUntilTaken(program.processId(), signal));
    }
    ASSERT_TRUE(finishes(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));
    const QByteArray err = program.readAllStandardError();
    EXPECT_FALSE(err.contains("QThread: Destroyed while thread")) << err.constData();
}

INSTANTIATE_TEST_SUITE_P(EachQuit, WindowQuitTest,
                         ::testing::Values(QuitCase{{SIGTERM}, "SIGTERM"}, QuitCase{{SIGINT}, "SIGINT"},
                                           QuitCase{{SIGHUP}, "SIGHUP"},
                                           QuitCase{{SIGTERM, SIGHUP}, "SIGTERM_SIGHUP"},
                                           QuitCase{{SIGHUP, SIGHUP}, "SIGHUP_SIGHUP"},
                                           QuitCase{{SIGHUP, SIGHUP}, "SIGHUP_SIGHUP_LATER", std::chrono::milliseconds(310)},
                                           QuitCase{{SIGTERM, SIGTERM}, "SIGTERM_SIGTERM"}),
                         [](const ::testing::TestParamInfo<QuitCase> &info) { return std::string(info.param.name); });

// libmpv and its few hundred libraries are not loaded before main(): they
// come once the window is up, with nothing played.
TEST_F(WindowTest, LibmpvLoadsOnlyAfterTheWindowIsUp)
{
    // What the dynamic loader maps at start (as ldd asks it).
    QProcess loader;
    QProcessEnvironment traced = env;
    traced.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    loader.setProcessEnvironment(traced);
    loader.start(kProgram, {});
    ASSERT_TRUE(loader.waitForFinished(kStartTimeoutMs));
    const QByteArray linked = loader.readAllStandardOutput();
    ASSERT_TRUE(linked.contains("libQt6Quick.so")) << linked.constData();
    EXPECT_FALSE(linked.contains("libmpv")) << linked.constData();

    QProcess program;
    start(program, {});
    ASSERT_FALSE(windowId().isEmpty()) << program.readAllStandardError().constData();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    EXPECT_TRUE(waitUntil(
        [&] {
            if (!maps.open(QIODevice::ReadOnly))
                return false;
            const bool loaded = maps.readAll().contains("/libmpv.so");
            maps.close();
            return loaded;
        },
        kStartTimeoutMs));
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(finishes(program));
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray err = program.readAllStandardError();
    EXPECT_FALSE(err.contains("mpv cannot start")) << err.constData();
}
