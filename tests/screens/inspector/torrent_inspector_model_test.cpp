/*
 * Checks the display strings and file-list roles TorrentInspectorModel builds from a TorrentInfo,
 * its static extension and symbol helpers, and FileReveal's hand-off to a file manager over D-Bus.
 * The reveal tests start their own dbus-daemon and connect to it under a named connection, so they
 * never touch the user's session bus. FileReveal either calls ShowItems on the file-manager
 * service or passes the file's folder to the given callback when no service answers or there is no
 * bus.
 */
#include "screens/file_reveal.h"
#include "screens/inspector/torrent_inspector_model.h"

#include "support/processes.h"
#include "support/wait_until.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

using namespace varmel;

namespace {

// One video, one subtitle, one file without an extension, five trackers, and both a magnet and a
// file URL, so every summary field has a value.
TorrentInfo threeFiles()
{
    TorrentInfo info;
    info.name = QStringLiteral("Film");
    info.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    info.files = {{QStringLiteral("Film/Film.MKV"), 1500000000},
                  {QStringLiteral("Film/Film.en.srt"), 40000},
                  {QStringLiteral("Film/README"), 1200}};
    info.trackers = {QStringLiteral("udp://127.0.0.1:1/a"), QStringLiteral("udp://127.0.0.1:2/a"),
                     QStringLiteral("udp://127.0.0.1:3/a"), QStringLiteral("udp://127.0.0.1:4/a"),
                     QStringLiteral("udp://127.0.0.1:5/a")};
    info.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Film"));
    info.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/Torrents/Film.torrent"));
    return info;
}

// Reads one role across all rows as strings, so a whole column can be compared in one assertion.
QStringList column(const InspectorFileListModel *files, int role)
{
    QStringList values;
    for (int row = 0; row < files->rowCount(); ++row)
        values.append(files->index(row).data(role).toString());
    return values;
}

TEST(TorrentInspectorModelTest, TorrentFileWithThreeFiles)
{
    TorrentInspectorModel model;
    model.setInfo(threeFiles());
    EXPECT_EQ(model.name(), "Film");
    EXPECT_EQ(model.infoHashLine(), "Info hash: 0123456789abcdef0123456789abcdef01234567");
    EXPECT_TRUE(model.hasFiles());
    // 1500000000 + 40000 + 1200 = 1500041200 bytes, shown as 1.5 GB in decimal units, matching 40
    // KB and 1 KB below. Only the MKV counts as a video.
    EXPECT_EQ(model.summaryLine(), "3 file(s) · 1.5 GB · 1 video");
    EXPECT_EQ(model.trackerLine(), "5 tracker(s)");
    EXPECT_TRUE(model.hasMagnet());
    EXPECT_TRUE(model.hasFile());
    EXPECT_EQ(column(model.files(), InspectorFileListModel::SymbolRole),
              (QStringList{"film", "captions.bubble", "doc"}));
    EXPECT_EQ(column(model.files(), InspectorFileListModel::PathRole),
              (QStringList{"Film/Film.MKV", "Film/Film.en.srt", "Film/README"}));
    EXPECT_EQ(column(model.files(), InspectorFileListModel::SizeTextRole),
              (QStringList{"1.5 GB", "40 KB", "1 KB"}));
    EXPECT_EQ(model.handOffNote(),
              "\"Open in Torrent App\" hands the link to the BitTorrent client you've chosen on this computer. "
              "Use Play in the results list to stream with the built-in engine instead.");
}

TEST(TorrentInspectorModelTest, MagnetLinkHasNoFilesOrTrackers)
{
    TorrentInfo info;
    // A bare magnet: the name is just the hash and there are no files or trackers, so the tracker
    // line is empty instead of "0 tracker(s)".
    info.name = info.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    info.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"));
    TorrentInspectorModel model;
    model.setInfo(info);
    EXPECT_FALSE(model.hasFiles());
    EXPECT_EQ(model.files()->rowCount(), 0);
    EXPECT_EQ(model.trackerLine(), "");
    EXPECT_TRUE(model.hasMagnet());
    EXPECT_FALSE(model.hasFile());
    EXPECT_EQ(model.magnetNote(),
              "Magnet links carry no file list; it's fetched by your torrent client once it joins the swarm.");
}

TEST(TorrentInspectorModelTest, NegativeAndOverflowingSizes)
{
    TorrentInfo info = threeFiles();
    // A negative size counts as unknown, so both the row and the total show a dash instead of a
    // number.
    info.files = {{QStringLiteral("a.mkv"), -1}};
    TorrentInspectorModel model;
    model.setInfo(info);
    EXPECT_EQ(model.summaryLine(), "1 file(s) · — · 1 video");
    EXPECT_EQ(column(model.files(), InspectorFileListModel::SizeTextRole), QStringList{"—"});

    // Sizes adding up beyond 64 bits: the total saturates, never wraps negative.
    const qint64 huge = std::numeric_limits<qint64>::max();
    // Two sizes at the qint64 maximum sum past its range, yet the summary still shows a size
    // rather than the dash used for a negative total.
    info.files = {{QStringLiteral("a.mkv"), huge}, {QStringLiteral("b.mkv"), huge}};
    model.setInfo(info);
    EXPECT_FALSE(model.summaryLine().contains(QStringLiteral("—")));
    EXPECT_TRUE(model.summaryLine().startsWith(QStringLiteral("2 file(s) · ")));
}

struct SymbolCase {
    const char *path;
    const char *extension;
    const char *symbol;
};

TEST(TorrentInspectorModelTest, ExtensionsAndSymbols)
{
    // The extension is the lowercased text after the last dot of the last path component, so a dot
    // in a folder name (dir.d) or a trailing dot gives none. m2ts is not counted as video and
    // falls to doc.
    const SymbolCase cases[] = {
        {"a/b/Film.MKV", "mkv", "film"},       {"x.ts", "ts", "film"},         {"x.ogv", "ogv", "film"},
        {"x.mpeg", "mpeg", "film"},            {"Subs/x.SUB", "sub", "captions.bubble"},
        {"x.ass", "ass", "captions.bubble"},   {"README", "", "doc"},          {"dir.d/README", "", "doc"},
        {"x.m2ts", "m2ts", "doc"},             {"x.", "", "doc"},
    };
    for (const SymbolCase &c : cases) {
        EXPECT_EQ(TorrentInspectorModel::extension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension))
            << c.path;
        EXPECT_EQ(TorrentInspectorModel::symbol(QString::fromUtf8(c.path)), QString::fromUtf8(c.symbol)) << c.path;
    }
}

// A stand-in file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // Collects every URI passed to ShowItems. The second argument is ignored.
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

class PrivateBus {
public:
    // Runs dbus-daemon in the foreground with --print-address, so the bus address appears on its
    // output.
    PrivateBus()
        : m_daemon(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")})
    {
    }
    bool start()
    {
        // Waits for output containing "unix:", then takes the first output line as the address.
        // Returns false if the daemon never started or printed one.
        if (!m_daemon.started() || !m_daemon.waitForLine("unix:"))
            return false;
        const QString address = QString::fromUtf8(m_daemon.output().split('\n').first().trimmed());
        m_connection = QDBusConnection::connectToBus(address, QStringLiteral("reveal-test"));
        return m_connection.isConnected();
    }
    // Removes the named connection, so the next test's PrivateBus can use the "reveal-test" name
    // again.
    ~PrivateBus() { QDBusConnection::disconnectFromBus(QStringLiteral("reveal-test")); }
    QDBusConnection connection() const { return m_connection; }

private:
    test::ChildProcess m_daemon;
    // A connection under a name that was never opened, so connection() is disconnected until
    // start() succeeds.
    QDBusConnection m_connection{QStringLiteral("none")};
};

TEST(FileRevealTest, AsksTheFileManagerToSelectTheFile)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    FakeFileManager manager;
    // Owning FileReveal's service name and exporting this object's slots at its path makes the
    // manager the one FileReveal reaches.
    ASSERT_TRUE(bus.connection().registerService(QLatin1String(FileReveal::kService)));
    ASSERT_TRUE(bus.connection().registerObject(QLatin1String(FileReveal::kPath), &manager,
                                                QDBusConnection::ExportAllSlots));
    // The caller and the service share one connection here, so the call must
    // go out asynchronously (a blocking call to oneself would deadlock).
    QList<QUrl> opened;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Torrents/My Film.torrent"));
    FileReveal::reveal(file, bus.connection(), [&](const QUrl &folder) { opened.append(folder); });
    ASSERT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }));
    // The URI is a percent-encoded file URL, so the space becomes %20. No folder was opened,
    // because the call reached the manager.
    EXPECT_EQ(manager.shown, QStringList{"file:///tmp/Torrents/My%20Film.torrent"});
    EXPECT_TRUE(opened.isEmpty());
}

TEST(FileRevealTest, WithoutAFileManagerOpensTheFolder)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    QList<QUrl> opened;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Torrents/Film.torrent"));
    FileReveal::reveal(file, bus.connection(), [&](const QUrl &folder) { opened.append(folder); });
    // Nothing owns the service name on this bus, so the call fails and the callback gets the
    // parent folder.
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/Torrents"))});
}

TEST(FileRevealTest, WithoutASessionBusOpensTheFolderAtOnce)
{
    QList<QUrl> opened;
    // A connection that was never opened: reveal calls the callback before it returns, so no wait
    // is needed.
    FileReveal::reveal(QUrl::fromLocalFile(QStringLiteral("/a/b.torrent")), QDBusConnection(QStringLiteral("none")),
                       [&](const QUrl &folder) { opened.append(folder); });
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/a"))});
}

} // namespace

#include "torrent_inspector_model_test.moc"
