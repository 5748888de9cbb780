/*
 * Writes each check's outcome as one flushed line on the output stream, counts failures, and ends
 * the process through finish. finish prints the summary, deletes the registered folders and exits
 * without running destructors. One mutex guards printing, the folder list and the finishing flag.
 * So once finish has begun, check prints nothing more, and a second caller of finish blocks
 * forever. abandon is a failing check followed by finish.
 */
#include "selftest/report.h"

#include "selftest/watchdog.h"

#include <QByteArray>
#include <QDir>

#include <cstdlib>
#include <thread>

namespace varmel::SelfTests {

namespace {

const QString kPass = QStringLiteral("PASS");
const QString kFail = QStringLiteral("FAIL");
const QString kNameGap = QStringLiteral("  ");
const QString kDetailDash = QStringLiteral(" \u2014 ");

} // namespace

Report::Report(std::FILE *out, QString forcedFailure)
    : m_out(out), m_forcedFailure(std::move(forcedFailure))
{
}

QString Report::line(bool ok, const QString &name, const QString &detail)
{
    QString text = (ok ? kPass : kFail) + kNameGap + name;
    if (!ok && !detail.isEmpty())
        text += kDetailDash + detail;
    return text;
}

void Report::check(bool ok, const QString &name, const QString &detail)
{
    QString shownDetail = detail;
    // The forced name overrides the real outcome before the lock is taken, and its line shows
    // kForcedDetail in place of the caller's detail.
    if (!m_forcedFailure.isEmpty() && name == m_forcedFailure) {
        ok = false;
        shownDetail = QString::fromLatin1(kForcedDetail);
    }
    const std::lock_guard lock(m_lock);
    // Checks that arrive after finish has started are dropped, so the summary stays the last line
    // and its count cannot change under it.
    if (m_finishing)
        return;
    printLine(line(ok, name, shownDetail));
    if (!ok)
        ++m_failures;
}

QString Report::summary() const
{
    const qint64 failed = failures();
    if (failed == 0)
        return QString::fromLatin1(kAllPassed);
    return QString::number(failed) + QString::fromLatin1(kFailedSuffix);
}

void Report::step(const QString &name, std::chrono::seconds limit)
{
    if (m_watchdog)
        m_watchdog->arm(name, limit);
}

void Report::printLine(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void Report::removeOnExit(const QString &path)
{
    const std::lock_guard lock(m_lock);
    m_folders.append(path);
}

void Report::finish()
{
    std::unique_lock lock(m_lock);
    if (m_finishing) {
        // The other caller is ending the process; never return.
        lock.unlock();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    m_finishing = true;
    printLine(summary());
    // Reading failures here is final: m_finishing is already set, so check no longer counts
    // anything.
    const int status = failures() == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    for (const QString &folder : std::as_const(m_folders))
        QDir(folder).removeRecursively();
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, which is why every stream is flushed
    // just above.
    std::_Exit(status);
}

void Report::abandon(const QString &name, const QString &detail)
{
    check(false, name, detail);
    finish();
}

} // namespace varmel::SelfTests
