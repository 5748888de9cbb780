/*
 * Tests the settings store and the JSON defaults file behind it. It covers the defaults the store
 * reports, how strictly each stored value type is read, and that every change is written through
 * at once and read back by a fresh store. It also covers how damaged, foreign, oversized or
 * unwritable files are handled. Each test starts from cleared defaults with earlier kept-aside
 * copies deleted, writes raw values with setUserDefault or changes them through a store, then
 * compares the store against the file on disk. A newly made SettingsStore stands for the next
 * start of the program. A log capture checks the single line reported when a file is set aside,
 * and a randomized test checks after every step that the file still reads back as the store holds
 * it.
 */
#include "storage/net.h"
#include "storage/private_files.h"
#include "storage/settings_store.h"
#include "storage/user_defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/random_text.h"
#include "support/settings_on_disk.h"

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <random>

using namespace varmel;
using namespace varmel::test;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Clearing and syncing before each test keeps values from one test out of the next. Kept-aside
    // copies are deleted too, because several tests count them and expect to find only their own.
    void SetUp() override
    {
        const auto settings = userDefaults();
        settings->clear();
        settings->sync();
        // Files kept aside by an earlier test of this process.
        const QFileInfo file(settings->fileName());
        const QStringList kept{file.fileName() + QStringLiteral(".bad-*"),
                               file.fileName() + QStringLiteral(".providers.bad-*")};
        for (const QString &name : file.dir().entryList(kept, QDir::Files))
            QFile::remove(file.dir().filePath(name));
    }

    // Reads the defaults file straight from disk, not through the store, and gives an empty object
    // when it cannot be opened or does not hold a JSON object.
    static QJsonObject fileContent()
    {
        QFile file(userDefaultsFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

};

// A fresh UUID per call keeps made providers distinct even when they share a name, since equality
// compares the id.
ProviderConfig provider(const char *name, ProviderKind kind)
{
    ProviderConfig config;
    config.id = QUuid::createUuid();
    config.name = QString::fromLatin1(name);
    config.kind = kind;
    return config;
}

} // namespace

TEST_F(SettingsTest, EmptyDefaultsGiveTheTableAndWriteNothing)
{
    // A store over empty defaults reports the fixed values: cache under the support folder,
    // downloads under the user's movies folder, 1024 MB, 14 days, grid view, 1080p, no upload
    // limit, stop seeding on close, and no keeping after playback.
    SettingsStore store;
    EXPECT_EQ(store.cachePath(), SettingsStore::appSupport() + QStringLiteral("/Cache"));
    EXPECT_EQ(store.downloadsPath(),
              QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/VarmelApp"));
    EXPECT_EQ(store.cacheLimitMB(), 1024);
    EXPECT_EQ(store.autoCleanDays(), 14);
    EXPECT_TRUE(store.gridView());
    EXPECT_EQ(store.preferredQuality(), QStringLiteral("1080p"));
    EXPECT_EQ(store.uploadLimitKBps(), 0);
    EXPECT_TRUE(store.stopSeedingOnClose());
    EXPECT_FALSE(store.keepAfterPlayback());

    const QList<ProviderConfig> providers = store.providers();
    // The default list has three providers in a fixed order: the catalogue enabled with its https
    // root, a second disabled with no address, and a third enabled with an https address. None has
    // a key or mirrors.
    ASSERT_EQ(providers.size(), 3);
    EXPECT_EQ(providers[0].kind, ProviderKind::archiveOrg);
    EXPECT_EQ(providers[0].baseURL, QStringLiteral("https://archive.org"));
    EXPECT_TRUE(providers[0].enabled);
    EXPECT_EQ(providers[1].name, QStringLiteral("YTS"));
    EXPECT_EQ(providers[1].kind, ProviderKind::yts);
    EXPECT_EQ(providers[1].baseURL, QString());
    EXPECT_FALSE(providers[1].enabled);
    EXPECT_EQ(providers[2].name, QStringLiteral("ApiBay"));
    EXPECT_EQ(providers[2].kind, ProviderKind::apibay);
    EXPECT_TRUE(providers[2].baseURL.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(providers[2].enabled);
    for (const ProviderConfig &config : providers) {
        EXPECT_TRUE(config.apiKey.isEmpty());
        EXPECT_TRUE(config.mirrors.isEmpty());
    }
    // Identities are fresh on every start until the list is stored.
    EXPECT_NE(SettingsStore().providers()[0].id, providers[0].id);

    // Reading every default, the provider list included, must store none of them.
    EXPECT_TRUE(userDefaults()->allKeys().isEmpty());
}

TEST_F(SettingsTest, SupportFolderExistsUnderTheDataFolder)
{
    const QString support = SettingsStore::appSupport();
    EXPECT_EQ(support, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                           + QStringLiteral("/VarmelApp"));
    EXPECT_TRUE(QFileInfo(support).isDir());
    // Both live in the test's temporary home, never the real one.
    EXPECT_TRUE(support.startsWith(QDir::homePath()));
    EXPECT_TRUE(userDefaultsFilePath().startsWith(QDir::homePath()));
}

TEST_F(SettingsTest, IntegersReadStrictly)
{
    // Only a stored integer, or a double with no fraction that fits, is taken. The text "2048",
    // the fraction 2048.5, 1e300, a list and bytes all give the default 1024. Zero and negative
    // integers are kept as they are.
    const struct {
        QVariant stored;
        qint64 expected;
    } cases[] = {
        {QStringLiteral("2048"), 1024},
        {QVariant::fromValue<qlonglong>(2048), 2048},
        {QVariant::fromValue<qlonglong>(0), 0},
        {QVariant::fromValue<qlonglong>(-5), -5},
        {2048.0, 2048},
        {2048.5, 1024},
        {1e300, 1024},
        {QVariantList{1}, 1024},
        {QByteArray("2048"), 1024},
    };
    for (const auto &c : cases) {
        setUserDefault(SettingsStore::kCacheLimitMBKey, c.stored);
        EXPECT_EQ(SettingsStore().cacheLimitMB(), c.expected) << c.stored.toString().toStdString();
    }

    setUserDefault(SettingsStore::kAutoCleanDaysKey, QVariant::fromValue<qlonglong>(0));
    setUserDefault(SettingsStore::kUploadLimitKBpsKey, QStringLiteral("100"));
    SettingsStore store;
    EXPECT_EQ(store.autoCleanDays(), 0); // age rule off, not the default
    // The text "100" is not an integer, so the upload limit gives its default, 0.
    EXPECT_EQ(store.uploadLimitKBps(), 0);
}

TEST_F(SettingsTest, BooleansAndTextsReadStrictly)
{
    // The stored booleans are kept, and the integer 0 reads as false. The integer 2, the fraction
    // 0.5 and the texts "false" and "0" all read as true.
    const struct {
        QVariant stored;
        bool expected;
    } booleans[] = {
        {false, false},
        {true, true},
        {QStringLiteral("false"), true},
        {QStringLiteral("0"), true},
        {QVariant::fromValue<qlonglong>(0), false},
        {QVariant::fromValue<qlonglong>(2), true},
        {0.5, true},
    };
    for (const auto &c : booleans) {
        setUserDefault(SettingsStore::kGridViewKey, c.stored);
        EXPECT_EQ(SettingsStore().gridView(), c.expected) << c.stored.toString().toStdString();
    }

    // An integer stored for a text setting reads as its decimal text, while a list gives the
    // default "1080p".
    setUserDefault(SettingsStore::kPreferredQualityKey, QVariant::fromValue<qlonglong>(720));
    EXPECT_EQ(SettingsStore().preferredQuality(), QStringLiteral("720"));
    setUserDefault(SettingsStore::kPreferredQualityKey, QVariantList{QStringLiteral("720p")});
    EXPECT_EQ(SettingsStore().preferredQuality(), QStringLiteral("1080p"));
}

// The cache folder is where the program deletes files, the downloads
// folder where it saves them: an empty or relative path would name a folder
// relative to wherever the program was started ("rel/dl" used to save into
// the working folder), and anything but text is no path at all.
TEST_F(SettingsTest, FolderPathsMustBeAbsolutePaths)
{
    const struct {
        QVariant stored;
        bool kept;
    } cases[] = {
        {QStringLiteral("/media/cache"), true},
        {QString(), false},
        {QStringLiteral("cache"), false},
        {QStringLiteral("rel/dl"), false},
        {QStringLiteral("./Downloads"), false},
        {QVariant::fromValue<qlonglong>(42), false},
        {QVariantList{QStringLiteral("/media/cache")}, false},
    };
    // The same cases run against both folder settings through a member-function pointer. A kept
    // value comes back as the exact stored text, and a refused one gives that folder's own default
    // path.
    const struct {
        QString key;
        QString (SettingsStore::*read)() const;
        QString fallback;
    } folders[] = {
        {SettingsStore::kCachePathKey, &SettingsStore::cachePath, SettingsStore::defaultCachePath()},
        {SettingsStore::kDownloadsPathKey, &SettingsStore::downloadsPath, SettingsStore::defaultDownloadsPath()},
    };
    for (const auto &folder : folders) {
        for (const auto &c : cases) {
            SCOPED_TRACE((folder.key + QStringLiteral(": ") + c.stored.toString()).toStdString());
            setUserDefault(folder.key, c.stored);
            EXPECT_EQ((SettingsStore().*folder.read)(), c.kept ? c.stored.toString() : folder.fallback);
        }
    }
}

TEST_F(SettingsTest, StoredProviderListIsAllOrNothing)
{
    const struct {
        QVariant stored;
        int expectedCount; // -1: the default list
    } cases[] = {
        {QByteArray(R"([{"name":"Mine","kind":"torznab","baseURL":"http://127.0.0.1:9117"}])"), 1},
        {QByteArray(R"([{"name":"Mine","kind":"torznab"},{"name":"Bad","kind":"gopher"}])"), -1},
        {QByteArray("[]"), 0},
        {QByteArray("{not json"), -1},
        {QByteArray(), -1},
        {QStringLiteral(R"([{"name":"Mine","kind":"yts"}])"), -1}, // text, not data
    };
    // The stored list is all or nothing. One unknown kind, bad JSON or empty bytes gives the three
    // defaults, and so does valid JSON stored as text rather than bytes. "[]" gives an empty list,
    // not the defaults.
    for (const auto &c : cases) {
        setUserDefault(SettingsStore::kProvidersKey, c.stored);
        const QList<ProviderConfig> providers = SettingsStore().providers();
        if (c.expectedCount < 0) {
            ASSERT_EQ(providers.size(), 3) << c.stored.toString().toStdString();
            EXPECT_EQ(providers[0].kind, ProviderKind::archiveOrg);
        } else {
            EXPECT_EQ(providers.size(), c.expectedCount) << c.stored.toString().toStdString();
        }
    }
}

TEST_F(SettingsTest, EveryAssignmentPersistsForTheNextStart)
{
    const QList<ProviderConfig> providers{provider("One", ProviderKind::torznab), provider("Two", ProviderKind::yts)};
    {
        // This store is destroyed at the end of the block, so everything the second store reports
        // must come from stored values, not from the first object.
        SettingsStore store;
        store.setCachePath(QStringLiteral("/tmp/varmel-cache"));
        store.setDownloadsPath(QStringLiteral("/tmp/varmel-downloads"));
        store.setCacheLimitMB(2048);
        store.setAutoCleanDays(0);
        store.setGridView(false);
        store.setProviders(providers);
        store.setPreferredQuality(QStringLiteral("720p"));
        store.setUploadLimitKBps(512);
        store.setStopSeedingOnClose(false);
        store.setKeepAfterPlayback(true);
    }
    SettingsStore again;
    EXPECT_EQ(again.cachePath(), QStringLiteral("/tmp/varmel-cache"));
    EXPECT_EQ(again.downloadsPath(), QStringLiteral("/tmp/varmel-downloads"));
    EXPECT_EQ(again.cacheLimitMB(), 2048);
    EXPECT_EQ(again.autoCleanDays(), 0);
    EXPECT_FALSE(again.gridView());
    EXPECT_EQ(again.providers(), providers);
    EXPECT_EQ(again.preferredQuality(), QStringLiteral("720p"));
    EXPECT_EQ(again.uploadLimitKBps(), 512);
    EXPECT_FALSE(again.stopSeedingOnClose());
    EXPECT_TRUE(again.keepAfterPlayback());

    // On disk with their types, not as text.
    const QJsonObject disk = fileContent();
    // Numbers are stored as JSON numbers and booleans as JSON booleans, in a file named
    // VarmelApp.json.
    EXPECT_TRUE(disk.value(QStringLiteral("cacheLimitMB")).isDouble());
    EXPECT_EQ(disk.value(QStringLiteral("cacheLimitMB")).toInteger(), 2048);
    EXPECT_TRUE(disk.value(QStringLiteral("gridView")).isBool());
    EXPECT_TRUE(disk.value(QStringLiteral("preferredQuality")).isString());
    EXPECT_EQ(QFileInfo(userDefaultsFilePath()).fileName(), QStringLiteral("VarmelApp.json"));
}

TEST_F(SettingsTest, AChangeIsVisibleAtOnceToOtherReadersAndThreads)
{
    SettingsStore store;
    std::optional<qint64> seenOnSignal;
    // The slot reads the stored value while the change is being signalled, so the value must
    // already be stored when uploadLimitKBpsChanged fires.
    QObject::connect(&store, &SettingsStore::uploadLimitKBpsChanged,
                     [&] { seenOnSignal = strictInteger(userDefault(SettingsStore::kUploadLimitKBpsKey)); });
    store.setUploadLimitKBps(250);
    EXPECT_EQ(seenOnSignal, 250);
    EXPECT_EQ(strictInteger(userDefault(SettingsStore::kUploadLimitKBpsKey)), 250);

    std::optional<qint64> seenOnWorker;
    // A reader on another thread must see the new value too; the 10-second deadline keeps a hang
    // from stalling the run.
    QThread *worker = QThread::create(
        [&] { seenOnWorker = strictInteger(userDefaults()->value(SettingsStore::kUploadLimitKBpsKey)); });
    worker->start();
    ASSERT_TRUE(worker->wait(QDeadlineTimer(10000)));
    delete worker;
    EXPECT_EQ(seenOnWorker, 250);

    // And already on disk, without waiting for any later sync.
    EXPECT_EQ(fileContent().value(QStringLiteral("uploadLimitKBps")).toInteger(), 250);
}

TEST_F(SettingsTest, AssigningTheSameValuePublishesAndWritesAgain)
{
    SettingsStore store;
    int published = 0;
    QObject::connect(&store, &SettingsStore::gridViewChanged, [&] { ++published; });
    // The key is removed behind the store's back between two identical assignments. The second
    // still signals and stores the value, so an assignment is never skipped for looking unchanged.
    store.setGridView(true);
    removeUserDefault(SettingsStore::kGridViewKey);
    store.setGridView(true);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(userDefault(SettingsStore::kGridViewKey), QVariant(true));
}

TEST_F(SettingsTest, UpdateReplacesByIdentityOnly)
{
    SettingsStore store;
    const QList<ProviderConfig> initial{provider("A", ProviderKind::apibay), provider("B", ProviderKind::yts),
                                        provider("C", ProviderKind::torznab)};

    // Unknown identity: nothing changes and nothing is written.
    int published = 0;
    QObject::connect(&store, &SettingsStore::providersChanged, [&] { ++published; });
    store.update(provider("Stranger", ProviderKind::yts));
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(userDefaults()->contains(SettingsStore::kProvidersKey));

    store.setProviders(initial);
    ProviderConfig edited = initial[1];
    edited.name = QStringLiteral("B2");
    edited.baseURL = QStringLiteral("https://yts.example");
    edited.mirrors = {QStringLiteral("https://m.example")};
    edited.enabled = false;
    // The edit changes every field except the id, so the whole entry is replaced in its position
    // while the other two stay as they were.
    store.update(edited);

    const QList<ProviderConfig> expected{initial[0], edited, initial[2]};
    EXPECT_EQ(store.providers(), expected);
    // The result is checked both in the store and by decoding the stored bytes.
    EXPECT_EQ(decodeProviderList(strictData(userDefault(SettingsStore::kProvidersKey)).value_or(QByteArray())),
              expected);
}

TEST_F(SettingsTest, DefaultsFileKeepsEveryValueType)
{
    // A fixed instant with milliseconds shows that dates keep sub-second precision.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // Each value must come back with the same type as well as the same value. The cases include an
    // integer next to the 64-bit minimum, raw bytes, empty text, a nested list and a map, and a
    // key containing dots.
    const struct {
        const char *key;
        QVariant value;
    } cases[] = {
        {"bool", true},
        {"int", QVariant::fromValue<qlonglong>(std::numeric_limits<qint64>::min() + 1)},
        {"double", 0.25},
        {"text", QStringLiteral("2048")},
        {"emptyText", QString()},
        {"bytes", QByteArray("\x00\xff{]", 4)},
        {"date", when},
        {"list", QVariantList{QVariant::fromValue<qlonglong>(1), QStringLiteral("two"), false}},
        {"map", QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}},
        {"lastWorking.6F9619FF-8B86-D011-B42D-00C04FC964FF", QStringLiteral("https://mirror.example")},
    };
    for (const auto &c : cases)
        setUserDefault(QString::fromLatin1(c.key), c.value);
    for (const auto &c : cases) {
        const QVariant read = userDefault(QString::fromLatin1(c.key));
        EXPECT_EQ(read.metaType(), c.value.metaType()) << c.key;
        EXPECT_EQ(read, c.value) << c.key;
    }
}

TEST_F(SettingsTest, CorruptDefaultsFileGivesDefaultsAndNoCrash)
{
    setUserDefault(SettingsStore::kCacheLimitMBKey, QVariant::fromValue<qlonglong>(2048));
    {
        QFile file(userDefaultsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The value is cut off mid-number, so the file is not valid JSON.
        file.write("{\"cacheLimitMB\": 20");
    }
    SettingsStore store;
    // The damaged file gives defaults: 1024 rather than the 2048 stored before it was overwritten,
    // and the three default providers.
    EXPECT_EQ(store.cacheLimitMB(), 1024);
    EXPECT_EQ(store.providers().size(), 3);

    // The next change is stored again rather than lost.
    store.setCacheLimitMB(512);
    // Both a new store and the raw file must hold the new value.
    EXPECT_EQ(SettingsStore().cacheLimitMB(), 512);
    EXPECT_EQ(fileContent().value(QStringLiteral("cacheLimitMB")).toInteger(), 512);
}

namespace {

// Collects the lines of the storage log while it lives.
class StorageLogCapture {
public:
    // Clears the shared list and installs the handler, keeping the previous handler so the
    // destructor can restore it; the lines are static, so two captures alive at once would share
    // one list.
    StorageLogCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&StorageLogCapture::handle); }
    ~StorageLogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // A message handler is a plain function, so it appends to the static list; messages of other
    // categories are dropped here, not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category) == "varmel.storage")
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Matches ".bad-*" after the file's name, so copies of a provider list kept aside
// (".providers.bad-*") are not counted.
QStringList keptAsideFiles()
{
    const QFileInfo file(userDefaultsFilePath());
    return file.dir().entryList({file.fileName() + QStringLiteral(".bad-*")}, QDir::Files);
}

} // namespace

// A damaged file must not be replaced by the one key changed next: every
// provider and API key in it would be gone.
TEST_F(SettingsTest, UnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    // The text is cut off inside a key name, so the file holds no valid JSON.
    const QByteArray damaged =
        R"({"providers": {"$bytes": "W3siaWQiOiIx"}, "downloadsPath": "/media/films", "cacheLim)";
    setUserDefault(SettingsStore::kCacheLimitMBKey, QVariant::fromValue<qlonglong>(2048));
    {
        QFile file(userDefaultsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
    }
    QFile(userDefaultsFilePath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    StorageLogCapture log;
    SettingsStore store;
    EXPECT_EQ(store.cacheLimitMB(), 1024);
    EXPECT_TRUE(keptAsideFiles().isEmpty()); // reading alone moves nothing

    store.setCacheLimitMB(512);
    // Two writes follow, but the checks below expect exactly one kept copy, holding the damaged
    // bytes unchanged.
    store.setGridView(false);
    const QStringList aside = keptAsideFiles();
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(userDefaultsFilePath()).dir().filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    // It may hold API keys: only its owner reads it, whatever it had before.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(kept.fileName()).constData(), &st), 0);
    // Mode 0600 is expected even though the damaged file was readable by group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fileContent().value(QStringLiteral("cacheLimitMB")).toInteger(), 512);
    EXPECT_EQ(fileContent().value(QStringLiteral("gridView")).toBool(true), false);

    const QStringList lines = log.lines();
    // Exactly one line must be logged, and it must name the kept file.
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().contains(aside.first())) << lines.first().toStdString();
}

// One entry this version cannot read (a newer kind of provider, a hand
// edit) makes the whole list unreadable, and the first edit writes the
// defaults over it: the stored list, API keys and all, is kept aside first.
TEST_F(SettingsTest, UnreadableProviderListIsKeptAsideBeforeTheFirstWrite)
{
    // The second entry has an unknown kind, which fails the whole list, while the first carries an
    // API key that the kept copy must preserve and the log line must not show.
    const QByteArray newer =
        R"([{"id":"7D444840-9DC0-11D1-B245-5FFDCE74FAD2","name":"Mine","kind":"torznab",)"
        R"("baseURL":"http://127.0.0.1:9117","apiKey":"secret-key","enabled":true,"mirrors":[]},)"
        R"({"name":"Future","kind":"gopher"}])";
    const QString keptPattern = QFileInfo(userDefaultsFilePath()).fileName() + QStringLiteral(".providers.bad-*");
    const auto keptFiles = [&] {
        return QFileInfo(userDefaultsFilePath()).dir().entryList({keptPattern}, QDir::Files);
    };
    // Stored as bytes, the list is kept as those same bytes; stored as text, the kept file holds
    // the stored value as the JSON object {"providers": text}.
    const struct {
        const char *name;
        QVariant stored;
        QByteArray expected;
    } cases[] = {
        {"newer kind", newer, newer},
        {"text, not data", QString::fromUtf8(newer),
         QJsonDocument(QJsonObject{{QStringLiteral("providers"), QString::fromUtf8(newer)}}).toJson()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies from the previous case are removed so each case counts only its own.
        for (const QString &name : keptFiles())
            QFile::remove(QFileInfo(userDefaultsFilePath()).dir().filePath(name));
        setUserDefault(SettingsStore::kProvidersKey, c.stored);
        StorageLogCapture log;
        SettingsStore store;
        // A write of an unrelated setting must not set the unreadable list aside.
        ASSERT_EQ(store.providers().size(), 3); // the defaults, for now
        store.setGridView(false);
        EXPECT_TRUE(keptFiles().isEmpty()); // only a write of the list needs it kept

        ProviderConfig toggled = store.providers().first(); // the user flips a switch
        toggled.enabled = false;
        // This update writes the default list over the stored one, so the stored list must be kept
        // aside at this point.
        store.update(toggled);
        const QStringList kept = keptFiles();
        ASSERT_EQ(kept.size(), 1);
        const QString path = QFileInfo(userDefaultsFilePath()).dir().filePath(kept.first());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.expected);
        // 0x0077 covers Qt's group bits (0x0070) and other bits (0x0007), all of which must be
        // clear.
        EXPECT_EQ(file.permissions() & 0x0077, QFileDevice::Permissions());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(kept.first()));
        EXPECT_FALSE(log.lines().first().contains(QStringLiteral("secret-key")));

        // Kept once: later writes of the list keep nothing more.
        store.setProviders(store.providers());
        EXPECT_EQ(keptFiles().size(), 1);
        // A new store now reads the three entries that were written.
        EXPECT_EQ(SettingsStore().providers().size(), 3);
    }
}

TEST_F(SettingsTest, FileIsPrivateToTheUser)
{
    // Removing the file first makes the next write create it, so the first check is of a newly
    // made file.
    QFile::remove(userDefaultsFilePath());
    setUserDefault(SettingsStore::kCacheLimitMBKey, QVariant::fromValue<qlonglong>(2048));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Qt's "user" bits describe the current user rather than the owner, so they are masked away
    // and only owner, group and other bits are compared.
    const auto mode = [] {
        return QFile(userDefaultsFilePath()).permissions()
            & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    EXPECT_EQ(mode(), ownerOnly);

    // A file from before is narrowed at the next write, and rewrites keep it so.
    QFile(userDefaultsFilePath()).setPermissions(ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    SettingsStore store;
    store.setGridView(false);
    store.setProviders(SettingsStore::defaultProviders());
    EXPECT_EQ(mode(), ownerOnly);
    // The narrowing rewrites keep the value stored before them.
    EXPECT_EQ(SettingsStore().cacheLimitMB(), 2048);
}

// QSettings reads its file whole when it is made: a FIFO in the file's place
// used to block the start for ever, a huge file to take all memory. Such a
// thing is kept aside, like a damaged file, and the defaults apply.
TEST_F(SettingsTest, ForeignThingInTheFilesPlaceIsSetAsideWithoutHanging)
{
    const QFileInfo file(userDefaultsFilePath());
    ASSERT_TRUE(QDir().mkpath(file.absolutePath())); // a fresh home has no config folder yet
    // Each kind of foreign thing gets a fresh run: a FIFO with no writer, and a sparse file one
    // byte past kMaxStoredFileBytes.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "over the cap");
        QFile::remove(file.filePath());
        if (fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(file.filePath()).constData(), 0600), 0);
        } else {
            QFile big(file.filePath());
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            ASSERT_TRUE(big.resize(kMaxStoredFileBytes + 1)); // sparse
        }
        // Making the store must return and report the default 1024.
        SettingsStore store;
        EXPECT_EQ(store.cacheLimitMB(), 1024);
        // QDir::System is included so a FIFO that was set aside is listed too.
        const QStringList aside =
            file.dir().entryList({file.fileName() + QStringLiteral(".bad-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        // The kept thing is deleted so the next iteration counts only its own.
        QFile::remove(file.dir().filePath(aside.first()));
        store.setCacheLimitMB(512);
        // The next write must put a regular file back at the path.
        EXPECT_TRUE(QFileInfo(file.filePath()).isFile());
        EXPECT_EQ(fileContent().value(QStringLiteral("cacheLimitMB")).toInteger(), 512);
    }
}

// QSettings writes through a buffered QSaveFile whose commit() does not look
// at its last flush: a full disk would rename a cut file over the settings.
TEST_F(SettingsTest, FullDiskAtAWriteKeepsTheOldFile)
{
    // Named once: a QSettings made later would write the pending change.
    const QString path = userDefaultsFilePath();
    // Limits of 0 and 4096 bytes with downloads paths of 10, 6000 and 40000 characters; each
    // rewritten file would exceed its limit.
    const std::pair<rlim_t, qsizetype> cases[] = {{0, 10}, {4096, 6'000}, {4096, 40'000}};
    for (const auto &[room, pathLength] : cases) {
        SCOPED_TRACE(room);
        SettingsStore store;
        // Two settings are stored first so the old file has content to compare against.
        store.setCachePath(QStringLiteral("/media/cache"));
        store.setCacheLimitMB(2048);
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray old = before.readAll();
        before.close();
        {
            // The limit holds only while the downloads path is changed.
            FileSizeLimit limit(room);
            store.setDownloadsPath(u'/' + QString(pathLength, u'd'));
        }
        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), old);
        // Hidden files are listed so a dot-named temporary file left behind fails the check.
        const QStringList temporaries =
            QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(temporaries, QStringList{QFileInfo(path).fileName()});
        userDefaults()->clear();
    }
}

// A change that would make the settings file larger than its reader takes
// (a paste of megabytes into a provider's mirrors, a huge folder path, a
// long last-working address) is refused: the file stays as it was, nothing
// is kept aside, the setting keeps its value and says so, and the next
// start reads every setting as before. Tried five times, as keys typed
// into the editor would.
TEST_F(SettingsTest, AChangeTheReaderWouldRefuseIsRefusedAndNothingIsLost)
{
    // Seven megabytes of mirrors take more in the file (a provider list is
    // stored as encoded bytes); a text setting needs more than the file.
    const QString megabytes = QStringLiteral("https://mirror.example/") + QString(7 * 1024 * 1024, u'a');
    // One character past kMaxStoredFileBytes, so this text alone makes the file too large.
    const QString moreThanTheFile = QString(kMaxStoredFileBytes + 1, u'p');
    struct Case {
        const char *name;
        std::function<void(SettingsStore &, const ProviderConfig &)> change;
        const char *key;
    };
    // Each case makes one oversized change and names the key writeRefused must report. The
    // last-working address is set without a store: setUserDefault must return false, and no signal
    // is expected.
    const Case cases[] = {
        {"mirrors",
         [&](SettingsStore &store, const ProviderConfig &indexer) {
             ProviderConfig pasted = indexer;
             pasted.mirrors = {megabytes, QStringLiteral("https://b.example")};
             // update must report the refusal by returning false.
             EXPECT_FALSE(store.update(pasted));
         },
         "providers"},
        {"added provider",
         [&](SettingsStore &store, const ProviderConfig &) {
             ProviderConfig added = provider("Added", ProviderKind::torznab);
             added.baseURL = megabytes;
             store.setProviders(store.providers() + QList<ProviderConfig>{added});
         },
         "providers"},
        {"folder path",
         [&](SettingsStore &store, const ProviderConfig &) { store.setDownloadsPath(u'/' + moreThanTheFile); },
         "downloadsPath"},
        {"last working address",
         [&](SettingsStore &, const ProviderConfig &indexer) {
             EXPECT_FALSE(setUserDefault(QStringLiteral("lastWorking.") + indexer.id.toString(), moreThanTheFile));
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an indexer with an address, a key and a mirror, a cache limit and
        // a downloads path: the state every refused change must leave as it is.
        userDefaults()->clear();
        SettingsStore store;
        ProviderConfig indexer = provider("Indexer", ProviderKind::torznab);
        indexer.baseURL = QStringLiteral("https://indexer.example/api");
        indexer.apiKey = QStringLiteral("k3y");
        indexer.mirrors = {QStringLiteral("https://a.example")};
        store.setProviders({indexer});
        store.setCacheLimitMB(4096);
        store.setDownloadsPath(QStringLiteral("/media/films"));
        const QByteArray before = settingsOnDisk().readable ? readWholeFile(userDefaultsFilePath()).bytes : QByteArray();
        // The file as written must be readable and non-empty, so the comparison after the changes
        // means something.
        ASSERT_FALSE(before.isEmpty());

        QStringList refused;
        QObject::connect(&store, &SettingsStore::writeRefused, [&](const QString &key) { refused << key; });
        // Each of the five attempts must be refused on its own, as the count of refused keys below
        // checks.
        for (int key = 0; key < 5; ++key)
            c.change(store, indexer);

        EXPECT_EQ(readWholeFile(userDefaultsFilePath()).bytes, before);
        EXPECT_EQ(settingsKeptAside(), QStringList());
        EXPECT_EQ(store.providers(), QList<ProviderConfig>{indexer});
        EXPECT_EQ(store.downloadsPath(), QStringLiteral("/media/films"));
        // Five reports of the key, or none for the address set without a store.
        EXPECT_EQ(refused, c.key ? QStringList(5, QString::fromLatin1(c.key)) : QStringList());
        // What the next start reads, and what this process reads now.
        const SettingsOnDisk disk = settingsOnDisk();
        ASSERT_TRUE(disk.readable);
        EXPECT_EQ(disk.providers, QList<ProviderConfig>{indexer});
        EXPECT_EQ(disk.values.value(QStringLiteral("cacheLimitMB")).toInteger(), 4096);
        EXPECT_EQ(disk.values.value(QStringLiteral("downloadsPath")).toString(), QStringLiteral("/media/films"));
        // The refused address is absent in this process too, not only on disk.
        EXPECT_EQ(userDefault(QStringLiteral("lastWorking.") + indexer.id.toString()), QVariant());
        EXPECT_EQ(SettingsStore().providers(), QList<ProviderConfig>{indexer});
    }
}

// Whatever the user types, pastes or a hand-edited file held, every change
// leaves a file that the next start reads back as the store holds it, and
// a refused change leaves the store as it was. Texts up to megabytes of
// every kind of character, in every setting, in random order.
TEST_F(SettingsTest, RandomChangesAlwaysLeaveAFileThatReadsBackAsTheStoreHoldsIt)
{
    const unsigned seed = testSeed(20261216);
    // The seed goes into every failure message, so a failing sequence can be identified.
    SCOPED_TRACE(testing::Message() << "VARMEL_TEST_SEED=" << seed);
    std::mt19937 random(seed);
    const auto text = [&] {
        // One draw in ten gives one to six million characters, one more up to 100,000, and the
        // rest at most 80, so steps that reach the size limit come often.
        switch (randomBetween(random, 0, 9)) {
        case 0: return randomText(random, randomBetween(random, 1'000'000, 6'000'000));
        case 1: return randomText(random, randomBetween(random, 1000, 100'000));
        default: return randomText(random, randomBetween(random, 0, 80));
        }
    };
    const auto randomProvider = [&] {
        ProviderConfig config = provider("", ProviderKind(randomBetween(random, 0, 3)));
        config.name = text();
        config.baseURL = text();
        config.apiKey = text();
        config.enabled = randomBetween(random, 0, 1) == 1;
        // Each random provider gets zero to four mirrors.
        for (qsizetype i = randomBetween(random, 0, 4); i > 0; --i)
            config.mirrors.append(text());
        return config;
    };

    SettingsStore store;
    int refusals = 0;
    QObject::connect(&store, &SettingsStore::writeRefused, [&] { ++refusals; });
    for (int step = 0; step < 50; ++step) {
        SCOPED_TRACE(step);
        // The values before the step are kept so a refused step can be shown to leave them as they
        // were.
        const QList<ProviderConfig> providersBefore = store.providers();
        const QString pathBefore = store.cachePath();
        const qint64 limitBefore = store.cacheLimitMB();
        const int refusalsBefore = refusals;
        switch (randomBetween(random, 0, 5)) {
        case 0:
        case 1:
            // With no provider left to edit, an edit step falls through to replacing the list.
            if (!store.providers().isEmpty()) {
                ProviderConfig edited = randomProvider();
                edited.id = store.providers().at(randomBetween(random, 0, store.providers().size() - 1)).id;
                store.update(edited);
                break;
            }
            [[fallthrough]];
        case 2: {
            QList<ProviderConfig> list;
            for (qsizetype i = randomBetween(random, 0, 4); i > 0; --i)
                list.append(randomProvider());
            store.setProviders(list);
            break;
        }
        case 3: store.setCachePath(text()); break;
        case 4: store.setCacheLimitMB(randomBetween(random, -5, 1'000'000)); break;
        // A new random UUID makes each last-working key a new key, so these values accumulate and
        // grow the file.
        case 5: setUserDefault(QStringLiteral("lastWorking.") + QUuid::createUuid().toString(), text()); break;
        }
        // The earlier values are compared only when this step raised a refusal.
        if (refusals != refusalsBefore) {
            EXPECT_EQ(store.providers(), providersBefore);
            EXPECT_EQ(store.cachePath(), pathBefore);
            EXPECT_EQ(store.cacheLimitMB(), limitBefore);
        }
        const SettingsOnDisk disk = settingsOnDisk();
        // After every step, refused or not, the file must read back, nothing may be kept aside,
        // and each checked key present on disk must match the store.
        ASSERT_TRUE(disk.readable) << "the file as written would not be read back";
        ASSERT_EQ(settingsKeptAside(), QStringList());
        if (disk.values.contains(SettingsStore::kProvidersKey)) {
            ASSERT_EQ(disk.providers, store.providers());
        }
        if (disk.values.contains(SettingsStore::kCachePathKey)) {
            ASSERT_EQ(disk.values.value(SettingsStore::kCachePathKey).toString(), store.cachePath());
        }
        if (disk.values.contains(SettingsStore::kCacheLimitMBKey)) {
            ASSERT_EQ(disk.values.value(SettingsStore::kCacheLimitMBKey).toInteger(), store.cacheLimitMB());
        }
    }
    // The sizes chosen reach the reader's limit often: both ways were taken.
    EXPECT_GT(refusals, 3);
}
