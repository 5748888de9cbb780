// Whole-file writes that keep the old file when the disk fills, reads that
// take only regular files of a sane size, and the owner-only folders.

#include "storage/private_files.h"

#include "support/file_size_limit.h"
#include "support/unreadable_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

using namespace varmel;
using namespace varmel::test;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares like an empty
// one; every expected content in these tests is non-empty, so that case still fails a comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat reports a symbolic link's own mode, not its target's. The result is masked to the
// permission, setuid, setgid and sticky bits (07777). It is 0 when the path cannot be examined,
// which no expected mode here (0600, 0640, 0700, 0755) equals.
unsigned modeOf(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Hidden and system entries are included so a leftover temporary file with a dot-name still shows
// up; "." and ".." are left out, so a folder holding only the target file lists exactly that one
// name.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// One full-disk scenario: the file-size limit in force during the write, and the size of the new
// content, which in every case is larger than the limit, so the write cannot complete.
struct FullDiskCase
{
    const char *name;
    rlim_t room;       // bytes a file may hold
    qsizetype newSize; // bytes written over the old file
};

} // namespace

// Buffered writes used to fail only at the flush inside the commit, which
// renamed an empty or cut file over the old one.
TEST(WriteWholeFile, FailedWriteKeepsTheOldFileAndSaysSo)
{
    // The cases cover no room at all, content a few times the room, content many times it, and
    // content exactly one byte over: with 999 bytes of room and 1000 to write, only the final byte
    // does not fit.
    const FullDiskCase cases[] = {
        {"no room, small file", 0, 100},
        {"no room, 20 KiB", 0, 20'000},
        {"4 KiB of room, 10 KiB", 4096, 10'000},
        {"4 KiB of room, 40 KiB", 4096, 40'000},
        {"1 byte short", 999, 1000},
    };
    for (const FullDiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        // The old content is written before any limit is set, so it must succeed; its 300 bytes of
        // 'o' differ in both length and letter from every new content, so a partial or complete
        // overwrite fails the comparison.
        const QByteArray old(300, 'o');
        ASSERT_TRUE(writeWholeFile(path, old).ok);
        WholeFileWrite written;
        {
            // The limit object is scoped to this block and destroyed before the file is read back
            // and before the next case writes its 300 bytes.
            FileSizeLimit limit(c.room);
            written = writeWholeFile(path, QByteArray(c.newSize, 'n'));
        }
        // A failure must be reported both by the flag and by a non-empty message.
        EXPECT_FALSE(written.ok);
        EXPECT_FALSE(written.error.isEmpty());
        EXPECT_EQ(readFile(path), old);
        // Comparing the whole listing against the single name also catches a temporary copy left
        // beside the file.
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("file")}) << "no temporary file is left";
    }
}

TEST(WriteWholeFile, WritesWithinTheLimitAndSetsTheMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    // The file is given mode 0644 first, so the check below shows that kOwnerOnlyFile narrows an
    // existing file rather than only setting the mode of a new one.
    ASSERT_TRUE(writeWholeFile(path, "old").ok);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
    {
        // The limit is exactly 4096 and so is the content: reaching the limit must still succeed.
        FileSizeLimit limit(4096);
        EXPECT_TRUE(writeWholeFile(path, QByteArray(4096, 'n'), kOwnerOnlyFile).ok);
    }
    EXPECT_EQ(readFile(path), QByteArray(4096, 'n'));
    EXPECT_EQ(modeOf(path), 0600u);
    // Without a mode asked for, a file keeps its own.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    EXPECT_TRUE(writeWholeFile(path, "again").ok);
    // The 0640 set just before must survive a write with no mode argument, which shows the
    // existing mode is carried over rather than a default applied.
    EXPECT_EQ(modeOf(path), 0640u);
}

TEST(ReadWholeFile, TakesRegularFilesOfASaneSizeOnly)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("regular"));
    ASSERT_TRUE(writeWholeFile(regular, "content").ok);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(regular, link));
    const QString big = dir.filePath(QStringLiteral("big"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize makes the file report one byte past kMaxStoredFileBytes without that many bytes
        // being written.
        ASSERT_TRUE(file.resize(kMaxStoredFileBytes + 1)); // sparse: no real space used
    }
    const QString atCap = dir.filePath(QStringLiteral("at-cap"));
    // The same 64 bytes serve both the exact-cap case with a cap of 64 and the one-over case with
    // a cap of 63.
    ASSERT_TRUE(writeWholeFile(atCap, QByteArray(64, 'c')).ok);
    // A link to itself: there, yet never opened.
    const QString loop = dir.filePath(QStringLiteral("loop"));
    ASSERT_TRUE(QFile::link(loop, loop));
    // This gives a path whose reading is refused, or no value when none can be made here; the test
    // stops then, since the permission case needs it.
    const std::optional<QString> denied = fileReadingIsDeniedFor(dir.path(), QStringLiteral("denied"));
    ASSERT_TRUE(denied) << "no file here that reading is refused";

    // Each case pairs a path and a cap with the status readWholeFile must report and the bytes it
    // must return, which are empty for every status except read.
    struct Case
    {
        const char *name;
        QString path;
        qint64 cap;
        WholeFileStatus status;
        QByteArray bytes;
    };
    // /dev/zero never reaches an end, so the device case must be turned away by type. Links are
    // followed: a link to a regular file reads its target. A link to itself ends as unreadable,
    // not missing.
    const Case cases[] = {
        {"regular", regular, kMaxStoredFileBytes, WholeFileStatus::read, "content"},
        {"link to a regular file", link, kMaxStoredFileBytes, WholeFileStatus::read, "content"},
        {"missing", dir.filePath(QStringLiteral("none")), kMaxStoredFileBytes, WholeFileStatus::missing, {}},
        {"FIFO", fifo, kMaxStoredFileBytes, WholeFileStatus::notRegular, {}},
        {"folder", folder, kMaxStoredFileBytes, WholeFileStatus::notRegular, {}},
        {"device", QStringLiteral("/dev/zero"), kMaxStoredFileBytes, WholeFileStatus::notRegular, {}},
        {"over the cap", big, kMaxStoredFileBytes, WholeFileStatus::tooLarge, {}},
        {"exactly the cap", atCap, 64, WholeFileStatus::read, QByteArray(64, 'c')},
        {"one byte over a small cap", atCap, 63, WholeFileStatus::tooLarge, {}},
        {"no permission", *denied, kMaxStoredFileBytes, WholeFileStatus::denied, {}},
        {"a loop of links", loop, kMaxStoredFileBytes, WholeFileStatus::unreadable, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A FIFO with no writer would block a plain read for ever.
        const WholeFileRead read = readWholeFile(c.path, c.cap);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.bytes, c.bytes);
        // isForeignFile must be true exactly for the two statuses that mean something other than a
        // usable file sits at the path (not regular, or over the cap). Missing, denied and
        // unreadable paths are not foreign.
        EXPECT_EQ(isForeignFile(c.path, c.cap),
                  c.status == WholeFileStatus::notRegular || c.status == WholeFileStatus::tooLarge);
    }
}

TEST(MakePrivateFolder, NewFoldersAndItsOwnAreOwnerOnly)
{
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    // The explicit chmod makes the starting mode 0755 whatever the process umask is.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
    const QString leaf = shared + QStringLiteral("/new/deeper/leaf");
    // One call must create the two missing intermediate folders as well as the leaf.
    ASSERT_TRUE(makePrivateFolder(leaf));
    EXPECT_EQ(modeOf(shared), 0755u) << "a folder that was there is not changed";
    // Every folder the call created must be 0700, not only the leaf.
    for (const QString &made : {shared + QStringLiteral("/new"), shared + QStringLiteral("/new/deeper"), leaf})
        EXPECT_EQ(modeOf(made), 0700u) << made.toStdString();

    // The program's own folder left open by an older run is narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(leaf).constData(), 0755), 0);
    ASSERT_TRUE(makePrivateFolder(leaf));
    EXPECT_EQ(modeOf(leaf), 0700u);

    const QString file = dir.filePath(QStringLiteral("file"));
    ASSERT_TRUE(writeWholeFile(file, "x").ok);
    // A regular file standing at the path must make the call report failure.
    EXPECT_FALSE(makePrivateFolder(file));
}
