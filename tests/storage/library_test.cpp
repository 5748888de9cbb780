/*
 * Exercises LibraryStore, which keeps a most-recent-first list of played entries in memory and
 * saves it as one compact JSON array after each change, along with isWorthResuming,
 * historyThumbnail and HistoryEntry::fromJson. Most tests build a store on a file in a temporary
 * folder and change it through record, updateProgress, remove or clear. They then open a second
 * store on the same path to see what reached the disk. Later tests damage the file, fill the disk,
 * replace the file or its folder, or push entries to the size limit, and check that the last good
 * history survives.
 */
#include "storage/library_store.h"
#include "storage/private_files.h"
#include "storage/settings_store.h"

#include "support/file_size_limit.h"
#include "support/random_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <sys/stat.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// itemID is the part of the key before the first '|', or the whole key when there is none. Title
// and source also derive from the key, so entries differ by key alone, and lastPlayed sits 1000 s
// after the reference date.
HistoryEntry makeEntry(const QString &key, double position = 0, double duration = 0)
{
    HistoryEntry e;
    e.key = key;
    e.itemID = key.section(QLatin1Char('|'), 0, 0);
    e.title = QStringLiteral("Title ") + key;
    e.source = QStringLiteral("https://example.invalid/") + key;
    e.position = position;
    e.duration = duration;
    e.lastPlayed = historyReferenceDate().addSecs(1000);
    return e;
}

// A file that cannot be opened gives an empty array, so a missing file and an empty one compare
// alike.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing truncates the file first. A failed ASSERT returns only from this helper, not
// from the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList keys(const QList<HistoryEntry> &list)
{
    QStringList out;
    for (const auto &e : list)
        out << e.key;
    return out;
}

// Each test gets its own temporary folder, removed when the test ends. path() names a file in it
// that exists only once a store has saved.
class LibraryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("history.json")); }
};

} // namespace

TEST_F(LibraryStoreTest, DefaultFileLivesInSupportFolder)
{
    LibraryStore store;
    EXPECT_EQ(store.filePath(), QDir(SettingsStore::appSupport()).filePath(QStringLiteral("history.json")));
    // The test main gives a temporary home: never the real user's file.
    EXPECT_TRUE(store.filePath().startsWith(QDir::homePath()));
    EXPECT_TRUE(store.history().isEmpty());
}

// Trace: a, b, c recorded in turn give c, b, a. Recording a again moves it to the front and
// replaces its stored fields, giving a, c, b with the new title.
TEST_F(LibraryStoreTest, RecordMovesKeyToFrontAndPersists)
{
    LibraryStore store(path());
    store.record(makeEntry(QStringLiteral("a|1")));
    store.record(makeEntry(QStringLiteral("b|1")));
    store.record(makeEntry(QStringLiteral("c|1")));
    HistoryEntry again = makeEntry(QStringLiteral("a|1"), 42, 100);
    again.title = QStringLiteral("New title");
    store.record(again);
    EXPECT_EQ(keys(store.history()), (QStringList{"a|1", "c|1", "b|1"}));
    EXPECT_EQ(store.entry(QStringLiteral("a|1"))->title, QStringLiteral("New title"));
    EXPECT_FALSE(store.entry(QStringLiteral("A|1")).has_value());  // keys compare exactly

    // A second store on the same file reads the same list back, order included.
    LibraryStore reread(path());
    EXPECT_EQ(reread.history(), store.history());
}

TEST_F(LibraryStoreTest, CapsAtTwoHundredEntries)
{
    LibraryStore store(path());
    for (int i = 0; i < 200; ++i)
        store.record(makeEntry(QStringLiteral("k%1").arg(i)));
    ASSERT_EQ(store.history().size(), 200);

    // Re-recording a key already in the list only moves it, so k0 stays the oldest.
    store.record(makeEntry(QStringLiteral("k50")));  // present: nothing dropped
    EXPECT_EQ(store.history().size(), 200);
    EXPECT_EQ(store.history().last().key, QStringLiteral("k0"));

    store.record(makeEntry(QStringLiteral("new")));  // drops the oldest recorded
    EXPECT_EQ(store.history().size(), 200);
    EXPECT_EQ(store.history().first().key, QStringLiteral("new"));
    // k0 was pushed out, so k1 is now the oldest. The reread below shows the file also holds
    // exactly 200.
    EXPECT_EQ(store.history().last().key, QStringLiteral("k1"));
    EXPECT_EQ(LibraryStore(path()).history().size(), 200);
}

TEST_F(LibraryStoreTest, UpdateProgressRules)
{
    LibraryStore store(path());
    store.updateProgress(QStringLiteral("missing"), 50, 100);
    EXPECT_FALSE(QFileInfo::exists(path()));  // unknown key writes nothing

    store.record(makeEntry(QStringLiteral("x"), 0, 100));
    store.record(makeEntry(QStringLiteral("y")));
    const QDateTime played = store.entry(QStringLiteral("x"))->lastPlayed;

    struct Case {
        double position, duration;
        double wantPosition, wantDuration;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows run in order on the same entry, so each expectation builds on the row before. After 32,
    // 120 the stored duration is 120, which the 0, 0 row keeps while taking position 0. The last
    // row, with neither value finite, leaves the 40 and 130 from the row before.
    const Case cases[] = {
        {30, 0, 30, 100},      // duration 0 keeps the stored one
        {31, -5, 31, 100},     // negative too
        {32, 120, 32, 120},
        {0, 0, 0, 120},        // the end of a video stores 0
        {nan, 130, 0, 130},    // a non-finite position is not taken
        {40, inf, 40, 130},    // nor a non-finite duration
        {-inf, nan, 40, 130},
    };
    for (const Case &c : cases) {
        store.updateProgress(QStringLiteral("x"), c.position, c.duration);
        const auto e = store.entry(QStringLiteral("x"));
        EXPECT_EQ(e->position, c.wantPosition);
        EXPECT_EQ(e->duration, c.wantDuration);
    }
    // x stays behind y although it was updated last, and its lastPlayed is untouched.
    EXPECT_EQ(keys(store.history()), (QStringList{"y", "x"}));  // place kept
    EXPECT_EQ(store.entry(QStringLiteral("x"))->lastPlayed, played);
    EXPECT_EQ(LibraryStore(path()).history(), store.history());
}

TEST_F(LibraryStoreTest, NonFiniteValuesAreNeverWritten)
{
    LibraryStore store(path());
    store.record(makeEntry(QStringLiteral("ok"), 20, 100));
    store.record(makeEntry(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()));
    // The non-finite values are stored as 0, so the JSON holds no null. The entry recorded last
    // comes first on reading, hence reread[0].
    const QByteArray json = readFile(path());
    EXPECT_FALSE(json.contains("null"));
    const auto reread = LibraryStore(path()).history();
    ASSERT_EQ(reread.size(), 2);  // both survive a restart
    EXPECT_EQ(reread[0].position, 0);
    EXPECT_EQ(reread[0].duration, 0);
}

TEST(ContinueWatching, ResumeRule)
{
    struct Case {
        double position, duration;
        bool worth;
    };
    // With no known duration (0 or negative), 11 s is worth resuming and 10 s is not. With a
    // duration of 100, 5 s is too early, while 95 s and anything past the end are too late; 94.9 s
    // counts.
    const Case cases[] = {
        {10, 0, false}, {11, 0, true}, {11, -1, true}, {95, 100, false},
        {94.9, 100, true}, {5, 100, false}, {200, 100, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isWorthResuming(c.position, c.duration), c.worth) << c.position << " of " << c.duration;
}

TEST_F(LibraryStoreTest, ContinueWatchingKeepsHistoryOrder)
{
    LibraryStore store(path());
    store.record(makeEntry(QStringLiteral("a"), 50, 100));
    store.record(makeEntry(QStringLiteral("b"), 99, 100));
    store.record(makeEntry(QStringLiteral("c"), 11, 0));
    // Only entries isWorthResuming accepts are kept, in history order. b, at 99 of 100, is left
    // out, so c, the newest, comes before a.
    EXPECT_EQ(keys(store.continueWatching()), (QStringList{"c", "a"}));
}

TEST_F(LibraryStoreTest, WritesTheStoredForm)
{
    LibraryStore store(path());
    HistoryEntry e = makeEntry(QStringLiteral("local|film.mp4"), 12.5, 0);
    e.isLocal = true;
    e.lastPlayed = historyReferenceDate().addSecs(10);
    store.record(e);
    const QByteArray json = readFile(path());
    EXPECT_FALSE(json.contains('\n'));  // compact
    // Pins the exact bytes: keys in this order, no thumbnail key when there is none, isLocal as a
    // bool, and lastPlayed as seconds after the reference date (10 here).
    EXPECT_EQ(json, R"([{"key":"local|film.mp4","itemID":"local","title":"Title local|film.mp4",)"
                    R"("source":"https://example.invalid/local|film.mp4","isLocal":true,)"
                    R"("position":12.5,"duration":0,"lastPlayed":10}])");

    // Quotes in the thumbnail and an accented letter, backslash and newline in the title check
    // that escaped text goes in and reads back unchanged. The thumbnail is written between isLocal
    // and position.
    e.thumbnail = QStringLiteral("https://example.invalid/t\"1\".jpg");
    e.title = QStringLiteral("Caf\u00e9 \\ \n");
    store.record(e);
    const QByteArray withThumbnail = readFile(path());
    EXPECT_TRUE(withThumbnail.contains(R"("isLocal":true,"thumbnail":"https://example.invalid/t\"1\".jpg","position")"))
        << withThumbnail.toStdString();
    EXPECT_EQ(LibraryStore(path()).history(), store.history());  // text escapes read back
}

TEST_F(LibraryStoreTest, ReadsFilesTolerantly)
{
    const QByteArray good =
        R"({"key":"g","itemID":"i","title":"t","source":"s","isLocal":false,"position":1,"duration":2,"lastPlayed":3.5})";
    struct Case {
        const char *name;
        QByteArray file;
        QStringList keys;
    };
    // Each bad entry is skipped alone: one lacking a field such as lastPlayed, a bare number, an
    // isLocal given as a string, or a thumbnail of the wrong type. A file that is not JSON, not an
    // array or empty gives an empty history.
    const Case cases[] = {
        {"only entry lacks lastPlayed",
         R"([{"key":"a","itemID":"i","title":"t","source":"s","isLocal":false,"position":1,"duration":2}])", {}},
        {"bad entries among good ones",
         "[" + good + R"(,{"key":"b"},7,{"key":"c","itemID":"i","title":"t","source":"s","isLocal":"yes","position":1,"duration":2,"lastPlayed":3},)"
             + QByteArray(good).replace("\"g\"", "\"h\"") + "]",
         {"g", "h"}},
        {"thumbnail of the wrong type", R"([{"key":"a","itemID":"i","title":"t","source":"s","isLocal":false,"position":1,"duration":2,"lastPlayed":3,"thumbnail":5}])", {}},
        {"not JSON", "garbage", {}},
        {"not an array", R"({"key":"a"})", {}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(), c.file);
        EXPECT_EQ(keys(LibraryStore(path()).history()), c.keys);
    }

    // A null thumbnail counts as absent rather than as a wrong type. A fractional, negative
    // lastPlayed is read to the millisecond: -1.25 gives 1250 ms before the reference date.
    writeFile(path(), R"([{"key":"a","itemID":"i","title":"t","source":"s","isLocal":true,"position":1,"duration":2,"lastPlayed":10,"thumbnail":null},
                        {"key":"b","itemID":"i","title":"t","source":"s","isLocal":false,"position":1,"duration":2,"lastPlayed":-1.25}])");
    LibraryStore store(path());
    ASSERT_EQ(store.history().size(), 2);
    EXPECT_FALSE(store.history()[0].thumbnail.has_value());
    EXPECT_TRUE(store.history()[0].isLocal);
    EXPECT_EQ(store.history()[0].lastPlayed, historyReferenceDate().addSecs(10));
    EXPECT_EQ(store.history()[1].lastPlayed, historyReferenceDate().addMSecs(-1250));
}

TEST_F(LibraryStoreTest, OneBadEntryDoesNotWipeTheRestOnSave)
{
    writeFile(path(), R"([{"key":"keep","itemID":"i","title":"t","source":"s","isLocal":false,"position":1,"duration":2,"lastPlayed":3},
                        {"key":"broken","position":"x"}])");
    // The broken entry is dropped on reading, so the save after the record writes only the
    // readable entries, new before keep.
    LibraryStore store(path());
    store.record(makeEntry(QStringLiteral("new")));
    EXPECT_EQ(keys(LibraryStore(path()).history()), (QStringList{"new", "keep"}));
}

TEST_F(LibraryStoreTest, RemoveAndClearRewriteTheFile)
{
    LibraryStore store(path());
    store.remove(QStringLiteral("absent"));
    EXPECT_EQ(readFile(path()), "[]");  // rewritten even when nothing matched

    store.record(makeEntry(QStringLiteral("a")));
    store.record(makeEntry(QStringLiteral("b")));
    store.remove(QStringLiteral("a"));
    EXPECT_EQ(keys(LibraryStore(path()).history()), QStringList{"b"});
    // clear saves as well, so a fresh store on the file finds nothing.
    store.clear();
    EXPECT_TRUE(LibraryStore(path()).history().isEmpty());
}

namespace {

// Lists the regular files set aside beside history.json under the history.json.bad- prefix.
QStringList keptAside(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("history.json.bad-*")}, QDir::Files);
}

} // namespace

// A file that did not read in full is renamed before the first save, so the
// next change does not replace a long history with a short one.
TEST_F(LibraryStoreTest, UnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    const QByteArray good =
        R"({"key":"g","itemID":"i","title":"t","source":"s","isLocal":false,"position":1,"duration":2,"lastPlayed":3})";
    struct Case {
        const char *name;
        QByteArray file;
        bool keptAside;
    };
    // A cut file, a non-array and a file with one unreadable entry are each set aside once, byte
    // for byte. A whole file and an empty one are not. The second record checks that a later save
    // sets nothing more aside.
    const Case cases[] = {
        {"cut in half", "[" + good + "," + good.left(40), true},
        {"not an array", R"({"key":"a"})", true},
        {"one unreadable entry", "[" + good + R"(,{"key":"b"}])", true},
        {"whole", "[" + good + "]", false},
        {"empty file", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("history.json"));
        writeFile(file, c.file);
        LibraryStore store(file);
        EXPECT_TRUE(keptAside(caseDir).isEmpty()); // reading alone moves nothing
        store.record(makeEntry(QStringLiteral("new")));
        store.record(makeEntry(QStringLiteral("newer")));

        const QStringList aside = keptAside(caseDir);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(readFile(caseDir.filePath(aside.first())), c.file);
        }
        // Only the first two keys are compared, since the whole file keeps its g entry after them.
        EXPECT_EQ(keys(LibraryStore(file).history()).mid(0, 2), (QStringList{"newer", "new"}));
    }
}

namespace {

// A history of `count` entries whose file takes about `bytes` in all.
QList<HistoryEntry> historyOfSize(int count, qsizetype bytes)
{
    QList<HistoryEntry> entries;
    // About 150 bytes per entry are taken as fixed overhead and the rest goes to the title, at
    // least one character. For example, 40'000 over 150 entries gives 266 - 150 = 116, while
    // 12'000 over 100 gives 120 - 150, clamped to 1.
    const qsizetype titleSize = std::max<qsizetype>(1, bytes / count - 150);
    for (int i = 0; i < count; ++i) {
        HistoryEntry e = makeEntry(QStringLiteral("film%1|movie.mkv").arg(i), 30 + i, 5400);
        e.title = QString(titleSize, u'T');
        entries.append(e);
    }
    return entries;
}

} // namespace

// A full disk at a save used to leave an empty or 4 KiB-cut history.json,
// which the next start read as an empty history.
TEST_F(LibraryStoreTest, FullDiskAtASaveKeepsTheOldHistory)
{
    struct Case
    {
        const char *name;
        rlim_t room;
        int entries;
        qsizetype bytes;
    };
    const Case cases[] = {
        {"no room, under 16 KiB", 0, 100, 12'000},
        {"4 KiB of room, under 16 KiB", 4096, 100, 12'000},
        {"no room, over 16 KiB", 0, 150, 40'000},
        {"4 KiB of room, over 16 KiB", 4096, 150, 40'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("history.json"));
        LibraryStore store(file);
        store.setHistory(historyOfSize(c.entries, c.bytes));
        ASSERT_TRUE(store.save());
        const QByteArray before = readFile(file);
        // The saved file must be larger than the room, or a full save under the limit could still
        // succeed.
        ASSERT_GT(before.size(), qsizetype(c.room));

        {
            // While the limit is in scope, the saves behind record and updateProgress fail, and so
            // does save itself. The record and the update still take effect in memory.
            FileSizeLimit limit(c.room);
            store.record(makeEntry(QStringLiteral("new|film.mkv")));
            store.updateProgress(QStringLiteral("film0|movie.mkv"), 99, 5400);
            EXPECT_FALSE(store.save());
        }
        // The file keeps its old bytes exactly, and the folder holds nothing but history.json, so
        // no partial or temporary file is left behind.
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(LibraryStore(file).history().size(), c.entries) << "the next start reads the old history";
        EXPECT_EQ(QDir(caseDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("history.json")});

        // Room again: the next change writes the whole list.
        store.updateProgress(QStringLiteral("film1|movie.mkv"), 77, 5400);
        // The entry recorded while the disk was full stayed in memory, and the next successful
        // save writes it at the front.
        const LibraryStore reread(file);
        EXPECT_EQ(reread.history().size(), c.entries + 1);
        EXPECT_EQ(reread.history().first().key, QStringLiteral("new|film.mkv"));
    }
}

TEST_F(LibraryStoreTest, TheFileIsTheOwnersAlone)
{
    writeFile(path(), "[]");
    // The file starts readable by group and others. After the store saves, only the owner may read
    // and write it.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    LibraryStore store(path());
    store.record(makeEntry(QStringLiteral("a")));
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // Masking with 0777 keeps only the permission bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Only a regular file of a sane size is read: a FIFO in its place used to
// hang the start for ever, a huge file to take all memory. Either is kept
// aside at the first save, like a damaged file.
TEST_F(LibraryStoreTest, ForeignThingsInTheFilesPlaceAreSetAside)
{
    enum class Thing { fifo, folder, huge };
    const std::pair<const char *, Thing> cases[] = {
        {"FIFO", Thing::fifo}, {"folder", Thing::folder}, {"over the cap", Thing::huge}};
    for (const auto &[name, thing] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("history.json"));
        switch (thing) {
        case Thing::fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            break;
        case Thing::folder:
            ASSERT_TRUE(QDir().mkdir(file));
            break;
        case Thing::huge: {
            QFile big(file);
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            ASSERT_TRUE(big.resize(kMaxStoredFileBytes + 1)); // sparse
            break;
        }
        }
        LibraryStore store(file); // returns at once, with nothing read
        EXPECT_TRUE(store.history().isEmpty());
        store.record(makeEntry(QStringLiteral("a")));
        // AllEntries with System lets a set-aside FIFO or folder be listed, not just regular
        // files. Exactly one set-aside entry is expected, with a regular file written in its
        // place.
        const QStringList aside =
            QDir(caseDir.path()).entryList({QStringLiteral("history.json.bad-*")}, QDir::AllEntries | QDir::System);
        EXPECT_EQ(aside.size(), 1);
        EXPECT_TRUE(QFileInfo(file).isFile());
        EXPECT_EQ(keys(LibraryStore(file).history()), QStringList{QStringLiteral("a")});
    }
}

// The support folder replaced by a file: no write can succeed there, for
// root as for anyone else.
TEST_F(LibraryStoreTest, ARemovalOrClearThatCannotBeSavedChangesNothing)
{
    const QString folder = dir.filePath(QStringLiteral("support"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("history.json"));
    {
        // A first store writes c, b, a, so the file holds a, b, c, and it closes before the test's
        // store opens the file.
        LibraryStore writer(file);
        for (const char *key : {"c", "b", "a"})
            writer.record(makeEntry(QString::fromLatin1(key)));
    }
    LibraryStore store(file);
    ASSERT_EQ(keys(store.history()), (QStringList{"a", "b", "c"}));
    const QString moved = dir.filePath(QStringLiteral("support-kept"));
    // The folder and its saved file are kept under another name, so their content can be checked
    // afterwards.
    ASSERT_TRUE(QDir().rename(folder, moved));
    writeFile(folder, "not a folder");

    int changes = 0;
    QObject::connect(&store, &LibraryStore::historyChanged, [&] { ++changes; });
    // A remove or clear that cannot be saved returns kNotSavedNotice, leaves the list in memory as
    // it was and emits no historyChanged.
    EXPECT_EQ(store.remove(QStringLiteral("b")), LibraryStore::kNotSavedNotice);
    EXPECT_EQ(store.clear(), LibraryStore::kNotSavedNotice);
    EXPECT_EQ(keys(store.history()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(keys(LibraryStore(QDir(moved).filePath(QStringLiteral("history.json"))).history()),
              (QStringList{"a", "b", "c"}));

    // Writable again: both work and say nothing.
    ASSERT_TRUE(QFile::remove(folder));
    // With the folder back, saves succeed again. Each call then returns nullopt and emits
    // historyChanged once, for two in all.
    ASSERT_TRUE(QDir().rename(moved, folder));
    EXPECT_EQ(store.remove(QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(keys(LibraryStore(file).history()), (QStringList{"a", "c"}));
    EXPECT_EQ(store.clear(), std::nullopt);
    EXPECT_TRUE(store.history().isEmpty());
    EXPECT_EQ(changes, 2);
}

// The image reader opens whatever address it is given: a local FIFO holds
// it for good, /dev/zero never ends. Only web addresses stay thumbnails.
TEST_F(LibraryStoreTest, OnlyWebThumbnailsAreReadOrRecorded)
{
    struct Case {
        const char *thumbnail;
        bool kept;
    };
    // Only http and https addresses with a host are kept, with the scheme compared without regard
    // to case. Every other form, the empty string included, gives nullopt.
    const Case cases[] = {
        {"https://archive.org/services/img/film", true},
        {"http://127.0.0.1:8080/p.jpg", true},
        {"HTTPS://example.org/p.jpg", true},
        {"file:///tmp/fifo", false},
        {"file:///dev/zero", false},
        {"/dev/zero", false},
        {"qrc:/icons/film.svg", false},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"ftp://example.org/p.jpg", false},
        {"image://provider/p", false},
        {"https:///p.jpg", false},  // no host
        {"", false},
        {"not an address", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thumbnail);
        const QString thumbnail = QString::fromLatin1(c.thumbnail);
        const std::optional<QString> expected = c.kept ? std::optional<QString>(thumbnail) : std::nullopt;
        EXPECT_EQ(historyThumbnail(thumbnail), expected);

        // Read from the file.
        QJsonObject object{{"key", "k"}, {"itemID", "i"},      {"title", "t"},   {"source", "s"},
                           {"isLocal", false}, {"position", 1}, {"duration", 2}, {"lastPlayed", 3},
                           {"thumbnail", thumbnail}};
        const std::optional<HistoryEntry> read = HistoryEntry::fromJson(object);
        ASSERT_TRUE(read);  // the entry stays, without the thumbnail
        EXPECT_EQ(read->thumbnail, expected);

        // Recorded.
        LibraryStore store(path());
        // path() is shared by all cases, so the store starts with the previous case's k entry.
        // Recording k again replaces it at the front, so first() is this case's entry.
        HistoryEntry entry = makeEntry(QStringLiteral("k"));
        entry.thumbnail = thumbnail;
        store.record(entry);
        EXPECT_EQ(store.history().first().thumbnail, expected);
        EXPECT_EQ(LibraryStore(path()).history().first().thumbnail, expected);
    }
    EXPECT_EQ(historyThumbnail(std::nullopt), std::nullopt);
}

// Titles and addresses come from indexes and the catalogue, and may be
// megabytes: an entry that would make the file larger than its reader
// takes is refused with a notice, and the history stays as it was, on disk
// and on screen, instead of a file the next start would set aside whole.
TEST_F(LibraryStoreTest, AnEntryTheReaderWouldRefuseIsRefusedAndNothingIsLost)
{
    LibraryStore store(path());
    store.record(makeEntry(QStringLiteral("kept"), 120, 5400));
    const QByteArray before = readFile(path());
    QStringList notices;
    QObject::connect(&store, &LibraryStore::saveRefused, [&](const QString &text) { notices << text; });
    int changes = 0;
    QObject::connect(&store, &LibraryStore::historyChanged, [&] { ++changes; });

    HistoryEntry huge = makeEntry(QStringLiteral("huge"));
    huge.title = QString(9 * 1024 * 1024, u'T');
    // The refused record emits saveRefused once with kTooLargeNotice and no historyChanged. Memory
    // and file both keep only the kept entry.
    store.record(huge);
    EXPECT_EQ(notices, QStringList{LibraryStore::kTooLargeNotice});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(keys(store.history()), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(keys(LibraryStore(path()).history()), QStringList{QStringLiteral("kept")});

    // An entry that fits still goes in beside it.
    store.record(makeEntry(QStringLiteral("next")));
    EXPECT_EQ(keys(LibraryStore(path()).history()), (QStringList{"next", "kept"}));
}

// The film being watched is recorded when it starts, then its position
// is saved every few seconds: a history recorded up to its reader's limit
// would refuse every later position with no word, and the film would show
// Play, not Resume, after a restart. Recorded at any distance from the
// limit, an entry either has room for its position and duration at their
// longest, or is refused with the notice.
TEST_F(LibraryStoreTest, ARecordedEntryAlwaysHasRoomForItsPosition)
{
    const HistoryEntry plain = makeEntry(QStringLiteral("film"));
    // encode gives the bytes a save would write for a list, so bare is the size of a file holding
    // this entry with its title unpadded.
    const qint64 bare = LibraryStore::encode({plain}).size();
    // The longest forms a finite double takes in the file.
    const double widest[] = {-2.2250738585072014e-308, -1.7976931348623157e+308, 1234.5678901234567};
    int recorded = 0;
    // room counts the bytes left under kMaxStoredFileBytes once the padded entry is in, from 0 to
    // 60 in steps of 3.
    for (qint64 room = 0; room <= 60; room += 3) {
        SCOPED_TRACE(room);
        QFile::remove(path());
        LibraryStore store(path());
        QStringList notices;
        QObject::connect(&store, &LibraryStore::saveRefused, [&](const QString &text) { notices << text; });
        HistoryEntry entry = plain;
        // The padding is one byte per character in the file, so the encoded list comes to
        // kMaxStoredFileBytes - room bytes.
        entry.title += QString(kMaxStoredFileBytes - bare - room, u't');
        store.record(entry);
        if (!store.entry(entry.key)) {
            EXPECT_EQ(notices, QStringList{LibraryStore::kTooLargeNotice});
            continue;
        }
        ++recorded;
        for (const double position : widest) {
            // Each widest value goes in as position, with its negation as duration. The reread
            // must give the exact position, and the duration only when the negation is positive,
            // since updateProgress keeps the stored duration otherwise.
            store.updateProgress(entry.key, position, -position);
            const std::optional<HistoryEntry> read = LibraryStore(path()).entry(entry.key);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->position, position);
            EXPECT_EQ(read->duration, -position > 0 ? -position : read->duration);
        }
        EXPECT_EQ(notices, QStringList());
    }
    // At least one room must have let the entry in, or only refusals would have been checked.
    EXPECT_GT(recorded, 0);
}

// Every change leaves a file that a fresh store reads back as the store
// holds it: random entries with texts of every kind of character and size,
// recorded, moved on, removed and cleared in random order.
TEST_F(LibraryStoreTest, RandomChangesAlwaysLeaveAFileThatReadsBackAsTheStoreHoldsIt)
{
    const unsigned seed = testSeed(20261216);
    // The trace prints the seed this run used, so a failure shows the seed that reproduces it.
    SCOPED_TRACE(testing::Message() << "VARMEL_TEST_SEED=" << seed);
    std::mt19937 random(seed);
    // A size draw of 0 gives 1.5 to 4 million characters and a draw of 1 gives 1000 to 50'000. Any
    // other draw gives up to 60, so oversized refusals occur among ordinary saves.
    const auto text = [&] {
        const auto size = randomBetween(random, 0, 9);
        return randomText(random, size == 0   ? randomBetween(random, 1'500'000, 4'000'000)
                                  : size == 1 ? randomBetween(random, 1000, 50'000)
                                              : randomBetween(random, 0, 60));
    };
    LibraryStore store(path());
    int refusals = 0;
    QObject::connect(&store, &LibraryStore::saveRefused, [&] { ++refusals; });
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const QList<HistoryEntry> before = store.history();
        const int refusalsBefore = refusals;
        const QString key = QStringLiteral("key %1").arg(randomBetween(random, 0, 30));
        // Draw 0 removes, 1 clears only on a second draw of 0, 2 sets progress in eighths of a
        // second, 3 moves the front entry on, and any other draw records a random entry.
        switch (randomBetween(random, 0, 9)) {
        case 0: store.remove(key); break;
        case 1:
            if (randomBetween(random, 0, 9) == 0)
                store.clear();
            break;
        case 2: store.updateProgress(key, double(randomBetween(random, 0, 200'000)) / 8, 7200); break;
        case 3:
            // The film being watched moves on, however long its numbers.
            if (!store.history().isEmpty()) {
                const QString playing = store.history().first().key;
                // A tiny negative position has a long text form, yet the update of the front entry
                // must still be taken.
                const double position = -1.2345678901234567e-300 * randomBetween(random, 1, 9);
                store.updateProgress(playing, position, 7200);
                ASSERT_EQ(store.history().first().position, position);
            }
            break;
        default: {
            HistoryEntry entry = makeEntry(key, double(randomBetween(random, 0, 9000)), 9000);
            entry.itemID = text();
            entry.title = text();
            entry.source = text();
            entry.lastPlayed = historyReferenceDate().addSecs(randomBetween(random, 0, 800'000'000));
            store.record(entry);
        }
        }
        // A refused change must leave the list exactly as it was before the step.
        if (refusals != refusalsBefore) {
            ASSERT_EQ(store.history(), before);
        }
        // No file exists until the first successful save.
        if (!QFileInfo::exists(path()))
            continue;
        // After every step the file stays within the size limit, reads back as the store holds it,
        // and nothing has been set aside.
        ASSERT_LE(QFileInfo(path()).size(), kMaxStoredFileBytes);
        ASSERT_EQ(LibraryStore(path()).history(), store.history());
        ASSERT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.bad-*")}, QDir::Files), QStringList());
    }
    // The random texts must have caused at least one refusal, so the refusal path was exercised.
    EXPECT_GT(refusals, 0);
}
