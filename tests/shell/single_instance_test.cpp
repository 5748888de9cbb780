// Single-instance forwarding between starts of the same user only: where
// the socket lives, who may listen on it and who may send to it, and file
// arguments made absolute before they leave the starting process.

#include "shell/single_instance.h"

#include "support/wait_until.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varmel;
using namespace varmel::test;

namespace {

constexpr int kChildWaitMs = 10'000;

struct OtherUser
{
    uid_t uid;
    gid_t gid;
};

// A user other than this one that a child can become: only root can.
std::optional<OtherUser> otherUser()
{
    if (::getuid() != 0)
        return std::nullopt;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0)
        return std::nullopt;
    return OtherUser{nobody->pw_uid, nobody->pw_gid};
}

bool becomeOther(const OtherUser &user)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

unsigned modeOf(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
    return address;
}

// The message a start sends: its length, then the arguments.
QByteArray messageOf(const QStringList &arguments)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << arguments;
    const quint32 length = qToBigEndian(quint32(payload.size()));
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof length) + payload;
}

// Reads what is there within `ms`; -1 on a closed or failed socket.
ssize_t readWithin(int fd, char *buffer, size_t size, int ms)
{
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, ms) <= 0)
        return -1;
    return ::read(fd, buffer, size);
}

// A child process: runs `work` and reports one number back.
class Child
{
public:
    template <typename Work>
    explicit Child(Work work)
    {
        if (::pipe(m_report) != 0 || ::pipe(m_control) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_report[0]);
            ::close(m_control[1]);
            const int result = work(m_control[0]);
            [[maybe_unused]] const ssize_t sent = ::write(m_report[1], &result, sizeof result);
            ::_exit(0);
        }
        ::close(m_report[1]);
        ::close(m_control[0]);
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Tells the child the parent is done (its control descriptor closes)
    // and returns its number.
    std::optional<int> finish()
    {
        ::close(m_control[1]);
        int result = 0;
        pollfd wait{m_report[0], POLLIN, 0};
        if (::poll(&wait, 1, kChildWaitMs) <= 0 || ::read(m_report[0], &result, sizeof result) != sizeof result)
            return std::nullopt;
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return result;
    }
    bool started() const { return m_pid > 0; }
    // The child has sent its number (without taking it).
    bool hasReported() const
    {
        pollfd wait{m_report[0], POLLIN, 0};
        return ::poll(&wait, 1, 0) > 0;
    }

private:
    pid_t m_pid = -1;
    int m_report[2] = {-1, -1};
    int m_control[2] = {-1, -1};
};

} // namespace

TEST(SingleInstanceFolder, OnlyAPrivateFolderOfThisUserHoldsTheSocket)
{
    QTemporaryDir root;
    const QString temp = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkdir(temp));
    const QString runtime = root.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    const QString own = QDir(temp).filePath(QStringLiteral("varmel-%1").arg(::getuid()));
    const auto chmodTo = [](const QString &path, unsigned mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };

    // A private runtime folder is used as it is.
    ASSERT_TRUE(chmodTo(runtime, 0700));
    EXPECT_EQ(SingleInstance::placeIn({runtime}, temp).name, runtime + QStringLiteral("/varmel.socket"));
    EXPECT_FALSE(QFileInfo::exists(own));

    // None, or one open to others: a folder of our own, made private.
    ASSERT_TRUE(chmodTo(runtime, 0755));
    for (const QString &given : {runtime, QString()}) {
        EXPECT_EQ(SingleInstance::placeIn({given}, temp).name, own + QStringLiteral("/varmel.socket"));
        EXPECT_EQ(modeOf(own), 0700u);
    }

    // Our folder opened up, or a link in its place: not used.
    ASSERT_TRUE(chmodTo(own, 0755));
    EXPECT_EQ(SingleInstance::placeIn({QString()}, temp).name, QString());
    ASSERT_TRUE(QDir(own).removeRecursively());
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_TRUE(chmodTo(elsewhere, 0700));
    ASSERT_TRUE(QFile::link(elsewhere, own));
    EXPECT_EQ(SingleInstance::placeIn({QString()}, temp).name, QString());
    ASSERT_TRUE(QFile::remove(own));

    // Made first by someone else (as another user would, before our start).
    const std::optional<OtherUser> other = otherUser();
    if (!other) {
        GTEST_SKIP() << "cannot hand a folder to another user (needs root); the other cases passed";
    }
    ASSERT_TRUE(QDir().mkdir(own));
    ASSERT_TRUE(chmodTo(own, 0700));
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), other->uid, other->gid), 0);
    EXPECT_EQ(SingleInstance::placeIn({QString()}, temp).name, QString());
}

// Someone else's folder where ours would be leaves the program its socket:
// the runtime folder comes first (the system's own when the variable is
// missing), the program's data folder last; when none will do, the log
// names the path tried and why (it used to say "cannot listen on ;").
TEST(SingleInstanceFolder, AFolderSomeoneElseMadeFirstIsPassedOver)
{
    QTemporaryDir root;
    const auto folder = [&](const char *name, unsigned mode) {
        const QString path = root.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    const QString temp = folder("tmp", 01777);
    const QString run = folder("run", 0700);
    const QString data = folder("data", 0700);
    const QString missing = root.filePath(QStringLiteral("missing"));
    const QString own = QDir(temp).filePath(QStringLiteral("varmel-%1").arg(::getuid()));
    const QString dataSocket =
        QDir(data).filePath(QStringLiteral("varmel-%1.socket").arg(QSysInfo::machineHostName()));
    // Ours taken first: by another user where a child can become one, else a
    // link in its place (refused alike).
    const std::optional<OtherUser> other = otherUser();
    if (other) {
        ASSERT_TRUE(QDir().mkdir(own));
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), other->uid, other->gid), 0);
    } else {
        ASSERT_TRUE(QFile::link(folder("elsewhere", 0700), own));
    }

    struct Case {
        const char *name;
        QStringList runtime;
        QString data;
        QString socket;
    };
    const Case cases[] = {
        {"the variable's runtime folder", {run, missing}, data, run + QStringLiteral("/varmel.socket")},
        {"the system's, the variable unset", {QString(), run}, data, run + QStringLiteral("/varmel.socket")},
        {"no runtime folder: the data folder", {QString(), missing}, data, dataSocket},
        {"no runtime folder and no data folder", {missing}, QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SingleInstance::Place place = SingleInstance::placeIn(c.runtime, temp, c.data);
        EXPECT_EQ(place.name, c.socket);
        SingleInstance instance(place);
        EXPECT_EQ(instance.listen(), !c.socket.isEmpty());
        if (c.socket.isEmpty()) {
            EXPECT_TRUE(instance.listenFailure().startsWith(own + QStringLiteral("/varmel.socket (")))
                << instance.listenFailure().toStdString();
        }
    }

    // A data folder open to others, or a path too long for a socket: named.
    ::chmod(QFile::encodeName(data).constData(), 0755);
    SingleInstance open(SingleInstance::placeIn({}, temp, data));
    EXPECT_FALSE(open.listen());
    EXPECT_EQ(open.listenFailure(), dataSocket + QStringLiteral(" (the folder is open to other users)"));
    const QString deep = folder(QByteArray(100, 'd').constData(), 0700);
    EXPECT_TRUE(SingleInstance::placeIn({deep}, temp, deep).refusal.endsWith(QStringLiteral("too long for a local socket)")));

    // What the program itself takes: the runtime variable unset, ours taken.
    const QByteArray oldTemp = qgetenv("TMPDIR"), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    qunsetenv("XDG_RUNTIME_DIR");
    SingleInstance program(SingleInstance::defaultPlace());
    for (const auto &[name, value] : {std::pair{"TMPDIR", oldTemp}, std::pair{"XDG_RUNTIME_DIR", oldRuntime}}) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    EXPECT_FALSE(program.serverName().isEmpty());
    EXPECT_FALSE(program.serverName().startsWith(own));
    // (A machine's own /run/user/<uid> may hold a running program's socket.)
    if (!program.serverName().startsWith(QStringLiteral("/run/user/"))) {
        EXPECT_TRUE(program.listen()) << program.listenFailure().toStdString();
    }
}

TEST(SingleInstanceArguments, RelativeFilesAreResolvedWhereTheyWereGiven)
{
    QTemporaryDir work;
    ASSERT_TRUE(QFile(work.filePath(QStringLiteral("odd:name.torrent"))).open(QIODevice::WriteOnly));
    const QString here = work.path();
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("film.torrent"), here + QStringLiteral("/film.torrent")},
        {QStringLiteral("sub/film.torrent"), here + QStringLiteral("/sub/film.torrent")},
        {QStringLiteral("./a/../film.torrent"), here + QStringLiteral("/film.torrent")},
        {QStringLiteral("../up.torrent"), QFileInfo(here).dir().absolutePath() + QStringLiteral("/up.torrent")},
        {QStringLiteral("/abs/film.torrent"), QStringLiteral("/abs/film.torrent")},
        {QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"),
         QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")},
        {QStringLiteral("file:///abs/film.torrent"), QStringLiteral("file:///abs/film.torrent")},
        {QStringLiteral("https://example.invalid/f.torrent"), QStringLiteral("https://example.invalid/f.torrent")},
        // A file whose name looks like a scheme is still a file when it exists.
        {QStringLiteral("odd:name.torrent"), here + QStringLiteral("/odd:name.torrent")},
        {QStringLiteral("missing:name.torrent"), QStringLiteral("missing:name.torrent")},
        {QString(), QString()},
    };
    for (const auto &[given, resolved] : cases)
        EXPECT_EQ(SingleInstance::resolvedArguments({given}, here), QStringList{resolved}) << given.toStdString();
}

// Another user who listens where this user's start looks must get nothing:
// the start's arguments name what the user is about to watch.
TEST(SingleInstanceForward, SendsOnlyToThisUsersOwnInstance)
{
    struct Case
    {
        const char *name;
        bool bindAsOther;   // the socket file is the other user's
        bool listenAsOther; // the listening process is the other user
        bool forwarded;
    };
    const Case cases[] = {
        {"this user's instance", false, false, true},
        {"another user's socket", true, true, false},
        {"another user listening on a file of ours", false, true, false},
    };
    const std::optional<OtherUser> other = otherUser();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.bindAsOther || c.listenAsOther) && !other) {
            std::cerr << "[ NOTE     ] " << c.name << ": not tried, changing uid needs root\n";
            continue;
        }
        QTemporaryDir dir;
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0); // the other user may bind there
        const QString name = dir.filePath(QStringLiteral("varmel.socket"));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        Child listener([&](int control) {
            ::close(ready[0]);
            if (c.bindAsOther && !becomeOther(*other))
                return -2;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = addressOf(name);
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                return -3;
            if (c.listenAsOther && !c.bindAsOther && !becomeOther(*other))
                return -2;
            if (::listen(fd, 4) != 0)
                return -4;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            // Takes connections and whatever arrives, acknowledging a message,
            // until the parent is done; reports the bytes received.
            int received = 0;
            for (;;) {
                pollfd waits[2] = {{fd, POLLIN, 0}, {control, POLLIN, 0}};
                if (::poll(waits, 2, kChildWaitMs) <= 0 || waits[1].revents)
                    return received;
                const int client = ::accept(fd, nullptr, nullptr);
                char buffer[4096];
                ssize_t got = 0;
                while ((got = readWithin(client, buffer, sizeof buffer, 1000)) > 0) {
                    received += int(got);
                    if (received >= 4) {
                        [[maybe_unused]] const ssize_t acked = ::write(client, "\x06", 1);
                    }
                }
                ::close(client);
            }
        });
        ASSERT_TRUE(listener.started());
        ::close(ready[1]);
        char byte = 0;
        const bool up = readWithin(ready[0], &byte, 1, kChildWaitMs) == 1;
        ::close(ready[0]);
        if (!up) {
            ADD_FAILURE() << "the listener did not start: " << listener.finish().value_or(-1);
            continue;
        }

        const SingleInstance start(name);
        EXPECT_EQ(start.forward({QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")}),
                  c.forwarded);
        const std::optional<int> received = listener.finish();
        ASSERT_TRUE(received);
        if (c.forwarded)
            EXPECT_GT(*received, 4);
        else
            EXPECT_EQ(*received, 0) << "nothing may reach another user";
    }
}

// The running instance takes links from this user's starts only, also when
// its socket is reachable by others (a folder opened up by mistake).
TEST(SingleInstanceListen, TakesArgumentsFromThisUserOnly)
{
    const std::optional<OtherUser> other = otherUser();
    for (const bool fromOther : {false, true}) {
        SCOPED_TRACE(fromOther ? "another user" : "this user");
        if (fromOther && !other) {
            std::cerr << "[ NOTE     ] another user's start: not tried, changing uid needs root\n";
            continue;
        }
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("varmel.socket"));
        SingleInstance running(name);
        ASSERT_TRUE(running.listen());
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0777), 0);
        QList<QStringList> received;
        QObject::connect(&running, &SingleInstance::argumentsReceived, &running,
                         [&](const QStringList &arguments) { received.append(arguments); });
        const QByteArray message = messageOf({QStringLiteral("magnet:?xt=urn:btih:pushed")});

        Child start([&](int) {
            if (fromOther && !becomeOther(*other))
                return -2;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = addressOf(name);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                return -3;
            // A refused start may find the connection closed before it has
            // written (no SIGPIPE then): that too is no acknowledgement.
            if (::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) != message.size())
                return 0;
            char ack = 0;
            return readWithin(fd, &ack, 1, 5000) == 1 && ack == SingleInstance::kAcknowledge ? 1 : 0;
        });
        ASSERT_TRUE(start.started());
        // The child ends on its own (an acknowledgement, or the connection
        // dropped); the event loop serves it meanwhile.
        ASSERT_TRUE(waitUntil([&] { return start.hasReported(); }, kChildWaitMs));
        const std::optional<int> acknowledged = start.finish();
        ASSERT_TRUE(acknowledged);
        EXPECT_EQ(*acknowledged, fromOther ? 0 : 1);
        EXPECT_EQ(received, fromOther ? QList<QStringList>{}
                                      : QList<QStringList>{{QStringLiteral("magnet:?xt=urn:btih:pushed")}});
    }
}
