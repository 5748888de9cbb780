#pragma once

// What the headless engine benchmarks share: their failure and figure lines,
// a working folder with a home of its own, and the frame of main() that
// switches public trackers off and turns a failure into an exit code.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

namespace varmel::bench {

// Ends the run with an `error <text>` line.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One `name value` line, flushed at once so a run cut short still shows it.
inline void figure(const char *name, double value)
{
    std::printf("%s %.3f\n", name, value);
    std::fflush(stdout);
}

// The bench never reads or writes the user's own settings, cache or
// downloads: it runs in a home of its own inside its working folder.
inline void useOwnHome(const QString &root)
{
    for (const auto &[var, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
                                   {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"}}) {
        const QString path = root + QString::fromLatin1(sub);
        QDir().mkpath(path);
        ::setenv(var, QFile::encodeName(path).constData(), 1);
    }
}

// The run's working folder, with its home inside: `given` when the user named
// one (kept afterwards), else a temporary `<prefix>-XXXXXX` removed at the end.
class WorkFolder
{
public:
    WorkFolder(const QString &given, const QString &prefix)
    {
        m_path = given;
        if (m_path.isEmpty()) {
            m_temporary.emplace(QDir::tempPath() + u'/' + prefix + QStringLiteral("-XXXXXX"));
            if (!m_temporary->isValid())
                throw Failure("cannot create a temporary folder");
            m_path = m_temporary->path();
        }
        if (!QDir().mkpath(m_path))
            throw Failure("cannot create " + m_path.toStdString());
        useOwnHome(QDir(m_path).filePath(QStringLiteral("home")));
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString path() const { return m_path; }

private:
    std::optional<QTemporaryDir> m_temporary;
    QString m_path;
};

// The whole of a bench's main(): public trackers off, so the peers are
// only those the run names, and the program's own application names.
// `run` gets the command line; a Failure it throws becomes an `error` line
// (with `usage` when no argument was given) and exit code 1. App is the
// application a bench with a window needs.
template <typename App, typename Run>
int runBench(int argc, char **argv, void (*usage)(), Run run)
{
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", "1", 1);
    App app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));
    try {
        run(QCoreApplication::arguments());
        return 0;
    } catch (const Failure &failure) {
        std::printf("error %s\n", failure.what());
        if (QCoreApplication::arguments().size() < 2)
            usage();
        return 1;
    }
}

template <typename Run>
int runHeadlessBench(int argc, char **argv, void (*usage)(), Run run)
{
    return runBench<QCoreApplication>(argc, argv, usage, std::move(run));
}

} // namespace varmel::bench
