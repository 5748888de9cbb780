/*
 * Backs the manage screens' QML tests with one ManageBench, installed as ManageTest after public
 * trackers are switched off through the environment. The constructor hooks every NOTIFY signal of
 * the settings store to a write counter, and routes /torznab on the local test server to a fixture
 * feed. reset puts the shared AppState's tasks, sessions, history and settings back to defaults
 * and zeroes that counter; useTestProviders and leaveSettingsRoom also zero it after their own
 * writes. Files that are served, written and compared all use one generated byte pattern, so what
 * lands in the downloads folder can be checked against what was served.
 */
#include "manage_bench.h"

#include "engine/torrent_engine.h"
#include "providers/shown_text.h"
#include "screens/settings/mirror_lines.h"
#include "screens/settings/provider_row.h"
#include "playback/playback_coordinator.h"
#include "shell/app_state.h"
#include "storage/cache_manager.h"
#include "storage/download_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"
#include "support/app_state_bench.h"
#include "support/qml_test_setup.h"
#include "support/settings_on_disk.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QTemporaryDir>

using varmel::test::TestHttpServer;

namespace {

varmel::AppState *app()
{
    return varmel::AppState::instance();
}

// The bytes served at every path: a counting pattern, so a resumed transfer
// that joined the pieces wrongly shows.
QByteArray pattern(qint64 size)
{
    // Uninitialized skips zero-filling, since the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // Worked bytes: i = 0 gives 0, i = 1 gives 7, and i = 251 gives (1757 + 1) & 0xff = 222. The i
    // / 251 term shifts the run every 251 bytes, so the values do not simply repeat every 256
    // bytes.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QByteArray torznabFixture()
{
    // VARMEL_SOURCE_DIR is joined to the path by string-literal concatenation, so the fixture is
    // read from the source tree rather than the build tree.
    QFile file(QStringLiteral(VARMEL_SOURCE_DIR "/tests/providers/data/torznab_search.xml"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

// Each property of the store that has a NOTIFY signal counts as one write when that signal fires.
// This gives settingsWrites without the store itself knowing about the bench.
ManageBench::ManageBench(QObject *parent) : QObject(parent)
{
    // Every NOTIFY signal of the store is one write of its key.
    varmel::SettingsStore *settings = app()->settings();
    const QMetaObject *meta = settings->metaObject();
    // The slot is looked up by its normalized signature so it can be passed as a QMetaMethod to
    // connect, matching the QMetaMethod form of each notify signal.
    const QMetaMethod count = metaObject()->method(metaObject()->indexOfSlot("countWrite()"));
    // Starting at propertyOffset covers only properties declared by the store's own class, so
    // inherited ones such as objectName are never counted.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            connect(settings, property.notifySignal(), this, count);
    }
    // The fixed feed that torznabAddress points tests at.
    m_server.setRoute(QStringLiteral("/torznab"), TestHttpServer::bytesReply(torznabFixture(), "application/rss+xml"));
}

ManageBench::~ManageBench() = default;

void ManageBench::countWrite()
{
    ++m_settingsWrites;
    emit settingsWritesChanged();
}

void ManageBench::reset()
{
    varmel::AppState *state = app();
    // The stream is ended before the now-playing entry is cleared, so nothing still refers to a
    // stream that is going away.
    state->playback()->endStream();
    state->playback()->setNowPlaying(std::nullopt);
    for (const varmel::DownloadTask &task : state->downloads()->tasks())
        state->downloads()->cancel(task.id);
    // A copy: each stop publishes a new list of entries.
    const QList<varmel::TorrentEngine::Entry> entries = state->engine()->entries();
    for (const varmel::TorrentEngine::Entry &entry : entries)
        state->engine()->stop(entry.id);
    // The history is cleared before the settings, independently of the paths below.
    state->library()->clear();

    varmel::SettingsStore *settings = state->settings();
    // Only ever inside the run's own temporary home.
    if (settings->downloadsPath().startsWith(QDir::homePath() + QLatin1Char('/')))
        QDir(settings->downloadsPath()).removeRecursively();
    // The cache path is reset only when it differs from the default. The URL cache is then
    // reconfigured so it follows the restored path.
    if (settings->cachePath() != varmel::SettingsStore::defaultCachePath()) {
        settings->setCachePath(varmel::SettingsStore::defaultCachePath());
        state->cache()->configureURLCache();
    }
    // Every remaining setting goes back to its default, regardless of what the test changed.
    settings->setDownloadsPath(varmel::SettingsStore::defaultDownloadsPath());
    settings->setCacheLimitMB(varmel::SettingsStore::kDefaultCacheLimitMB);
    settings->setAutoCleanDays(varmel::SettingsStore::kDefaultAutoCleanDays);
    settings->setPreferredQuality(varmel::SettingsStore::kDefaultPreferredQuality);
    settings->setUploadLimitKBps(varmel::SettingsStore::kDefaultUploadLimitKBps);
    settings->setStopSeedingOnClose(varmel::SettingsStore::kDefaultStopSeedingOnClose);
    settings->setKeepAfterPlayback(varmel::SettingsStore::kDefaultKeepAfterPlayback);
    settings->setProviders(varmel::SettingsStore::defaultProviders());
    // Rescans after the old folder was removed and the path reset, so savedCount reflects only the
    // default folder.
    state->downloads()->refreshSaved();
    // Discards the writes counted by the resets above, so each test starts at zero.
    m_settingsWrites = 0;
    emit settingsWritesChanged();
}

void ManageBench::addHistory(const QString &key, const QString &title, double position, double duration,
                             int daysAgo)
{
    varmel::HistoryEntry entry;
    entry.key = key;
    // Marks the entry as a local file with a path that does not exist: "Clip" becomes
    // "/nowhere/Clip.mp4".
    entry.itemID = QStringLiteral("local");
    entry.title = title;
    entry.source = QStringLiteral("/nowhere/") + title + QStringLiteral(".mp4");
    entry.isLocal = true;
    entry.position = position;
    entry.duration = duration;
    // For example, daysAgo = 3 sets lastPlayed to three days before the current time.
    entry.lastPlayed = QDateTime::currentDateTime().addDays(-daysAgo);
    app()->library()->record(entry);
}

QStringList ManageBench::historyKeys() const
{
    QStringList keys;
    for (const varmel::HistoryEntry &entry : app()->library()->history())
        keys.append(entry.key);
    return keys;
}

void ManageBench::writeSavedFile(const QString &name, qint64 size)
{
    const QString folder = downloadsFolder();
    // mkpath is needed because reset may have removed the folder.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The downloads store does not list this file until refreshSaved runs.
    file.write(pattern(size));
}

int ManageBench::savedCount() const
{
    return int(app()->downloads()->saved().size());
}

QString ManageBench::downloadsFolder() const
{
    return app()->settings()->downloadsPath();
}

QUrl ManageBench::makeFolder(const QString &name) const
{
    // Created under the home directory, which is also the only place reset's recursive removal is
    // allowed to reach.
    const QString path = QDir::home().filePath(name);
    QDir().mkpath(path);
    return QUrl::fromLocalFile(path);
}

void ManageBench::serveFile(const QString &path, qint64 size, qint64 stallAfter)
{
    TestHttpServer::Reply reply = TestHttpServer::bytesReply(pattern(size), "video/mp4");
    // Each served file carries the same fixed entity tag.
    reply.etag = "\"film\"";
    // A negative stallAfter (the default is -1) leaves the reply's own stall setting unchanged.
    if (stallAfter >= 0)
        reply.stallAfterBytes = stallAfter;
    m_server.setRoute(path, reply);
}

void ManageBench::serveUnsized(const QString &path, qint64 size, qint64 stallAfter)
{
    TestHttpServer::Reply reply = TestHttpServer::bytesReply(pattern(size), "video/mp4");
    // No Content-Length and no Range support, so the client learns neither the size nor a way to
    // resume. The stall is always applied here.
    reply.omitContentLength = true;
    reply.ranges = false;
    reply.stallAfterBytes = stallAfter;
    m_server.setRoute(path, reply);
}

int ManageBench::shownTextChars()
{
    return int(varmel::ShownText::kMaxChars);
}

int ManageBench::heldMirrorLineChars()
{
    return int(varmel::MirrorLines::kHeldLineChars);
}

int ManageBench::testSeed()
{
    // Gives 0 when the variable is unset or not a number.
    return qEnvironmentVariableIntValue("VARMEL_TEST_SEED");
}

QVariantMap ManageBench::providerOnDisk(const QString &name) const
{
    const varmel::test::SettingsOnDisk disk = varmel::test::settingsOnDisk();
    // readable and keptAside are always present, even when no provider of that name is found.
    QVariantMap found{{QStringLiteral("readable"), disk.readable},
                      {QStringLiteral("keptAside"), varmel::test::settingsKeptAside().size()}};
    // A file without a provider list is treated as an empty list.
    for (const varmel::ProviderConfig &config : disk.providers.value_or(QList<varmel::ProviderConfig>{})) {
        // The loop continues past a match, so when several providers share a name, the last one's
        // fields win.
        if (config.name == name) {
            found.insert(QStringLiteral("baseURL"), config.baseURL);
            found.insert(QStringLiteral("mirrors"), config.mirrors);
            found.insert(QStringLiteral("apiKey"), config.apiKey);
        }
    }
    return found;
}

void ManageBench::editIndexers(const std::function<void(varmel::ProviderConfig &)> &edit)
{
    // The whole list is edited as a copy and written back with a single setProviders call.
    QList<varmel::ProviderConfig> providers = app()->settings()->providers();
    for (varmel::ProviderConfig &config : providers) {
        if (config.kind == varmel::ProviderKind::torznab)
            edit(config);
    }
    app()->settings()->setProviders(providers);
}

void ManageBench::setIndexerAddress(const QString &base, const QString &apiKey)
{
    editIndexers([&](varmel::ProviderConfig &config) {
        config.baseURL = base;
        config.apiKey = apiKey;
    });
}

int ManageBench::leaveSettingsRoom(int bytes)
{
    varmel::SettingsStore *settings = app()->settings();
    const QList<varmel::ProviderConfig> others = settings->providers();
    varmel::ProviderConfig bulky;
    bulky.id = QUuid::createUuid();
    bulky.name = QStringLiteral("Bulky");
    bulky.kind = varmel::ProviderKind::yts;
    bulky.enabled = false;
    // target is the largest file size allowed: bytes short of the most the reader takes.
    const qint64 target = varmel::kMaxStoredFileBytes - bytes;
    // The list is stored in base 64: four bytes of the file for every three
    // of the list. A few rounds of aiming land within one group of four.
    qsizetype length = 0;
    qint64 size = 0;
    // The search stops once the file size lands in (target - 4, target], or after 20 rounds,
    // whichever comes first.
    for (int round = 0; round < 20; ++round) {
        bulky.baseURL = QStringLiteral("https://bulky.example/") + QString(length, u'b');
        // A store that is refused counts as 4 bytes over the limit, so the next round shortens the
        // address.
        if (settings->storeProviders(others + QList<varmel::ProviderConfig>{bulky}))
            size = QFileInfo(varmel::userDefaultsFilePath()).size();
        else
            size = varmel::kMaxStoredFileBytes + 4;
        if (size <= target && size > target - 4)
            break;
        // Each round steps by three characters per missing byte. For example, 400 bytes short adds
        // 300 characters. After a refusal with bytes = 100, the difference is -104, so length
        // changes by -104 * 3 / 4 - 1 = -79. The value is clamped at 0.
        length = std::max<qsizetype>(0, length + (target - size) * 3 / 4 + (size > target ? -1 : 0));
    }
    // The Bulky writes are setup rather than test actions, so they are not counted.
    m_settingsWrites = 0;
    emit settingsWritesChanged();
    // Reports the room actually left, which can differ from bytes if 20 rounds ran out.
    return int(varmel::kMaxStoredFileBytes - size);
}

void ManageBench::removeProvider(const QString &name)
{
    QList<varmel::ProviderConfig> providers = app()->settings()->providers();
    // Removes every provider of that name, not only the first.
    providers.removeIf([&](const varmel::ProviderConfig &config) { return config.name == name; });
    app()->settings()->setProviders(providers);
}

QStringList ManageBench::mirrorAddresses(const QString &line)
{
    return varmel::MirrorLines::splitLines(line);
}

bool ManageBench::isValidMirror(const QString &address)
{
    return varmel::MirrorLines::isValidAddress(address);
}

void ManageBench::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

void ManageBench::serveIndexerError(const QString &path, int length)
{
    // A Torznab error element whose description is length 'W' characters with no space, sent with
    // HTTP 400.
    const QByteArray body = "<error code=\"100\" description=\"" + QByteArray(length, 'W') + "\" />";
    m_server.setRoute(path, TestHttpServer::bytesReply(body, "application/rss+xml", 400));
}

void ManageBench::serveStatus(const QString &path, int status)
{
    m_server.setRoute(path, TestHttpServer::statusReply(status));
}

QString ManageBench::startDownload(const QString &title, const QString &path, qint64 expectedSize)
{
    const std::optional<QString> message = app()->downloads()->start(
        title, m_server.url(path), expectedSize > 0 ? std::optional<qint64>(expectedSize) : std::nullopt);
    return message.value_or(QString());
}

bool ManageBench::savedBytesMatch(const QString &fileName, qint64 size) const
{
    QFile file(QDir(downloadsFolder()).filePath(fileName));
    // Gives false when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) && file.readAll() == pattern(size);
}

QString ManageBench::firstTaskState() const
{
    const QList<varmel::DownloadTask> tasks = app()->downloads()->tasks();
    // Empty text when there are no tasks.
    if (tasks.isEmpty())
        return {};
    switch (tasks.first().state.kind) {
    case varmel::DownloadTask::State::downloading: return QStringLiteral("downloading");
    case varmel::DownloadTask::State::paused: return QStringLiteral("paused");
    case varmel::DownloadTask::State::finished: return QStringLiteral("finished");
    case varmel::DownloadTask::State::failed: return QStringLiteral("failed");
    }
    // Reached only for a state kind outside the four handled above.
    return {};
}

int ManageBench::requestCount(const QString &path) const
{
    return m_server.requestCount(path);
}

QString ManageBench::lastRangeHeader(const QString &path) const
{
    const QList<TestHttpServer::Request> requests = m_server.requestsFor(path);
    // Empty when the path was never requested. Otherwise it is the Range header of the most recent
    // request, which is empty if none was sent.
    return requests.isEmpty() ? QString() : QString::fromLatin1(requests.last().header("Range"));
}

QString ManageBench::startSession(const QString &title, bool streaming)
{
    // The SHA-1 of the title is the info hash, so the same title always yields the same session
    // key.
    const QByteArray hash = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha1);
    varmel::TorrentEngine *engine = app()->engine();
    // The only tracker is port 1 on the loopback address.
    const auto session = engine->acquire(hash, {QStringLiteral("http://127.0.0.1:1/announce")}, title, std::nullopt);
    // When not streaming, the session is released with stopSeedingOnClose switched off, so it
    // stays as a seeding entry. The user's value is then restored.
    if (!streaming) {
        varmel::SettingsStore *settings = app()->settings();
        const bool stops = settings->stopSeedingOnClose();
        settings->setStopSeedingOnClose(false);
        engine->release(session);
        settings->setStopSeedingOnClose(stops);
    }
    return varmel::TorrentEngine::key(hash);
}

int ManageBench::sessionCount() const
{
    return int(app()->engine()->entries().size());
}

QString ManageBench::nowPlayingKey() const
{
    const auto &playing = app()->playback()->nowPlaying();
    // Empty when nothing is playing.
    return playing ? playing->key : QString();
}

QVariantMap ManageBench::storedSettings() const
{
    // A separate store, built fresh, reads back what was persisted rather than the app store's
    // in-memory values.
    const varmel::SettingsStore stored;
    return {
        {QStringLiteral("cacheLimitMB"), stored.cacheLimitMB()},
        {QStringLiteral("autoCleanDays"), stored.autoCleanDays()},
        {QStringLiteral("preferredQuality"), stored.preferredQuality()},
        {QStringLiteral("uploadLimitKBps"), stored.uploadLimitKBps()},
        {QStringLiteral("stopSeedingOnClose"), stored.stopSeedingOnClose()},
        {QStringLiteral("keepAfterPlayback"), stored.keepAfterPlayback()},
        {QStringLiteral("providerCount"), stored.providers().size()},
    };
}

void ManageBench::useTestProviders(const QString &indexerPath)
{
    QList<varmel::ProviderConfig> providers;
    // Only the archiveOrg entries of the defaults are kept. The local indexer is then appended as
    // the single Torznab provider.
    for (const varmel::ProviderConfig &config : varmel::SettingsStore::defaultProviders()) {
        if (config.kind == varmel::ProviderKind::archiveOrg)
            providers.append(config);
    }
    varmel::ProviderConfig indexer;
    indexer.id = QUuid::createUuid();
    indexer.name = QStringLiteral("Indexer");
    indexer.kind = varmel::ProviderKind::torznab;
    indexer.baseURL = m_server.url(indexerPath).toString();
    indexer.enabled = true;
    providers.append(indexer);
    app()->settings()->setProviders(providers);
    // The setup write above is not counted.
    m_settingsWrites = 0;
    emit settingsWritesChanged();
}

void ManageBench::setIndexer(const QString &name, const QStringList &mirrors)
{
    editIndexers([&](varmel::ProviderConfig &config) {
        config.name = name;
        config.mirrors = mirrors;
    });
}

QString ManageBench::torznabAddress() const
{
    return m_server.url(QStringLiteral("/torznab")).toString();
}

QStringList ManageBench::providerNames() const
{
    QStringList names;
    for (const varmel::ProviderConfig &config : app()->settings()->providers())
        names.append(config.name);
    return names;
}

QVariantMap ManageBench::provider(const QString &name) const
{
    for (const varmel::ProviderConfig &config : app()->settings()->providers()) {
        if (config.name == name)
            return {{QStringLiteral("baseURL"), config.baseURL},
                    {QStringLiteral("mirrors"), config.mirrors},
                    {QStringLiteral("apiKey"), config.apiKey},
                    {QStringLiteral("enabled"), config.enabled},
                    {QStringLiteral("kind"), int(config.kind)}};
    }
    // An empty map when no provider has that name.
    return {};
}

QVariantMap ManageBench::accessibleTexts(QObject *item) const
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    // An item without an accessible interface gives an empty map.
    if (!face)
        return {};
    QString text;
    // Reads the whole text, from 0 to characterCount. It stays empty when the item has no text
    // interface.
    if (QAccessibleTextInterface *textFace = face->textInterface())
        text = textFace->text(0, textFace->characterCount());
    // The nearest accessible ancestor: what a screen reader announces as
    // focus enters it.
    QAccessibleInterface *group = face->parent();
    return {{QStringLiteral("name"), face->text(QAccessible::Name)},
            {QStringLiteral("groupName"), group ? group->text(QAccessible::Name) : QString()},
            {QStringLiteral("description"), face->text(QAccessible::Description)},
            {QStringLiteral("value"), face->text(QAccessible::Value)},
            {QStringLiteral("text"), text},
            {QStringLiteral("passwordEdit"), bool(face->state().passwordEdit)},
            {QStringLiteral("editable"), face->role() == QAccessible::EditableText}};
}

namespace {

void install(QQmlEngine *)
{
    // Set before the bench is installed under the name ManageTest.
    qputenv("VARMEL_NO_PUBLIC_TRACKERS", "1");
    varmel::qmltest::installAppStateBench<ManageBench>("ManageTest");
}

// A namespace-scope Installer that hands install to the QML test setup.
const varmel::qmltest::Installer installer{&install};

} // namespace
