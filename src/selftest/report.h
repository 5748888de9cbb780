#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace varmel::SelfTests {

class Watchdog;

// The lines of a self-test run: one per check, then the summary. Safe to use
// from the watchdog's thread while the run goes on: lines never interleave,
// and once the run is being finished no further line gets out.
class Report
{
public:
    // Names a check that must fail whatever its outcome, so the failure path
    // of the whole run can be exercised from outside. Read only here.
    static constexpr char kForceFailVariable[] = "VARMEL_SELFTEST_FAIL";
    static constexpr char kForcedDetail[] = "forced by VARMEL_SELFTEST_FAIL";
    static constexpr char kAllPassed[] = "ALL TESTS PASSED";
    static constexpr char kFailedSuffix[] = " TEST(S) FAILED";

    explicit Report(std::FILE *out = stdout, QString forcedFailure = {});

    // "PASS  name", or "FAIL  name" with " — detail" when there is one.
    static QString line(bool ok, const QString &name, const QString &detail);
    // Prints the check's line at once and counts a failure.
    void check(bool ok, const QString &name, const QString &detail = {});
    qint64 failures() const { return m_failures.load(); }
    QString summary() const;

    // The next step may take at most `limit`; past it the watchdog fails the
    // run under `name`. Without a watchdog this only records the name.
    void step(const QString &name, std::chrono::seconds limit);
    void setWatchdog(Watchdog *watchdog) { m_watchdog = watchdog; }

    // A folder the run made, removed when it ends however it ends.
    void removeOnExit(const QString &path);

    // Prints the summary once, removes the run's folders, flushes and ends
    // the process with 0 or 1 without running destructors: threads of the
    // engine, the seeder and the stub server may still run, and destroying
    // a running QThread aborts. A second caller (the watchdog racing the
    // run's own end) waits here until the process is gone.
    [[noreturn]] void finish();
    // The watchdog's way out: a failing line for the step that hung, then finish.
    [[noreturn]] void abandon(const QString &name, const QString &detail);

private:
    void printLine(const QString &text);

    std::FILE *m_out;
    const QString m_forcedFailure;
    std::atomic<qint64> m_failures{0};
    std::mutex m_lock;
    bool m_finishing = false; // under m_lock
    QStringList m_folders;    // under m_lock
    Watchdog *m_watchdog = nullptr;
};

} // namespace varmel::SelfTests
