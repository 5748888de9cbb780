#include "selftest/self_tests.h"

#include "selftest/groups.h"
#include "selftest/report.h"
#include "selftest/watchdog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace varmel::SelfTests {

namespace {

constexpr char kArgument[] = "--selftest";

QCoro::Task<> runGroups(Report &report)
{
    report.step(QStringLiteral("URL validation"), kUnitGroupLimit);
    urlValidation(report);
    report.step(QStringLiteral("Response classification"), kUnitGroupLimit);
    classification(report);
    co_await failover(report);
    co_await providerDownOthersSucceed(report);
    report.step(QStringLiteral("Selector"), kUnitGroupLimit);
    fileSelector(report);
    report.step(QStringLiteral("Quality"), kUnitGroupLimit);
    qualityFallback(report);
    report.step(QStringLiteral("StreamBuffer"), kUnitGroupLimit);
    streamBuffer(report);
    co_await engineEndToEnd(report);
    report.finish();
}

// Points every per-user location at a fresh folder before anything reads
// one, so settings ("lastWorking." entries included), history and caches of
// the run stay there and go with it.
std::optional<QString> useTemporaryHome()
{
    QTemporaryDir home(QDir(QDir::tempPath()).filePath(QStringLiteral("varmel-selftest-home-XXXXXX")));
    if (!home.isValid())
        return std::nullopt;
    home.setAutoRemove(false);
    const QByteArray root = QFile::encodeName(home.path());
    const struct
    {
        const char *variable;
        const char *folder;
    } locations[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_STATE_HOME", "/.local/state"},
    };
    for (const auto &location : locations) {
        const QByteArray path = root + location.folder;
        QDir().mkpath(QFile::decodeName(path));
        ::setenv(location.variable, path.constData(), 1);
    }
    return home.path();
}

} // namespace

bool requested(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], kArgument) == 0)
            return true;
    }
    return false;
}

void runAndExit(int argc, char **argv)
{
    const std::optional<QString> home = useTemporaryHome();
    // The engine's sessions read this switch; the check needs no tracker.
    ::setenv("VARMEL_NO_PUBLIC_TRACKERS", "1", 1);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));

    Report report(stdout, qEnvironmentVariable(Report::kForceFailVariable));
    if (!home) {
        report.check(false, QStringLiteral("Temporary home for the run"));
        report.finish();
    }
    report.removeOnExit(*home);
    Watchdog watchdog([&report](const QString &name, std::chrono::seconds limit) {
        report.abandon(name, QStringLiteral("no answer within %1 s").arg(limit.count()));
    });
    report.setWatchdog(&watchdog);

    QTimer::singleShot(0, &app, [&report] { runGroups(report); });
    app.exec();
    // The run ends only through Report::finish; an event loop that stops
    // early is a failure of the run.
    report.abandon(QStringLiteral("Self-test run"), QStringLiteral("event loop ended early"));
}

} // namespace varmel::SelfTests
