/*
 * Tests AppState, the shell object that holds the chosen sidebar section, the player flag, the
 * notice, the torrent inspector and the selected item. It also routes work to the playback,
 * library, settings, inspection and handoff objects. Each test builds a headless AppState against
 * a local HTTP server with an emptied library file. It then drives the public calls and checks the
 * state and signals that follow, including how notices from the stores and helpers surface.
 */
#include "shell/app_state.h"

#include "playback/playback_coordinator.h"
#include "playback/playback_rules.h"
#include "playback/subtitle_manager.h"

#include "storage/cache_manager.h"
#include "storage/library_store.h"
#include "storage/net.h"
#include "storage/private_files.h"
#include "storage/settings_store.h"
#include "storage/torrent_fetch.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"
#include "support/sample_torrent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varmel;
using varmel::test::TestHttpServer;
using varmel::test::waitUntil;

namespace {

// References to the shared sample torrent and its info hash, used for magnet links and for a real
// .torrent file.
const QString &kHash = varmel::test::kSampleInfoHash;
const QByteArray &kTorrent = varmel::test::kSampleTorrent;

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        // Catalogue requests go to the local test server, so nothing leaves the machine.
        setCatalogueRootOverride(server.baseUrl().toString(QUrl::StripTrailingSlash));
        // Deleting the stored library first means every test starts with empty history.
        QFile::remove(QDir(SettingsStore::appSupport()).filePath(LibraryStore::kFileName));
        state = std::make_unique<AppState>(VideoPlayerManager::Output::Headless, nullptr);
    }
    void TearDown() override
    {
        // AppState is destroyed before the override is cleared, so it never sees a missing
        // catalogue root while still alive.
        state.reset();
        setCatalogueRootOverride(QString());
    }

    TestHttpServer server;
    std::unique_ptr<AppState> state;
};

} // namespace

TEST(SidebarSectionTest, RawValuesAreTheTitles)
{
    // Lookup matches the display title exactly; enum-style or lowercase names give nothing.
    EXPECT_EQ(sidebarSectionFromRawValue(QStringLiteral("Torrent Search")), SidebarSection::torrents);
    EXPECT_EQ(sidebarSectionFromRawValue(QStringLiteral("torrents")), std::nullopt);
    EXPECT_EQ(sidebarSectionFromRawValue(QStringLiteral("home")), std::nullopt);
    QStringList titles;
    for (SidebarSection section : kAllSidebarSections)
        titles.append(rawValue(section));
    // This order is also the index order: chooseSectionIndex(3) below picks Torrent Search, the
    // fourth title.
    EXPECT_EQ(titles, (QStringList{"Home", "Discover", "Search", "Torrent Search", "Library", "Downloads", "Settings"}));
}

TEST_F(AppStateTest, StartsAsThePartSays)
{
    EXPECT_EQ(state->section(), SidebarSection::home);
    EXPECT_FALSE(state->showPlayer());
    EXPECT_FALSE(state->notice());
    EXPECT_FALSE(state->inspector());
    EXPECT_FALSE(state->selectedItem());
    EXPECT_EQ(AppState::instance() != nullptr, true);
}

TEST_F(AppStateTest, SidebarChoiceLeavesThePlayerAndNoneMeansHome)
{
    state->chooseSection(SidebarSection::library);
    state->setShowPlayer(true);
    // Choosing no section falls back to Home, and any choice leaves the player.
    state->chooseSection(std::nullopt);
    EXPECT_EQ(state->section(), SidebarSection::home);
    EXPECT_FALSE(state->showPlayer());
    state->setShowPlayer(true);
    state->chooseSectionIndex(3);
    EXPECT_EQ(state->section(), SidebarSection::torrents);
    EXPECT_EQ(state->sectionTitle(), QStringLiteral("Torrent Search"));
    EXPECT_FALSE(state->showPlayer());
}

// A failure's way to Settings names the provider to show there; the next
// choice of a section, Settings itself too, shows Settings from its top.
TEST_F(AppStateTest, ProviderSettingsHoldTheProviderUntilASectionIsChosen)
{
    const QString id = uuidText(QUuid::createUuid());
    int requests = 0;
    // The counter shows each change of the provider to show raises one signal, and a change that
    // leaves everything as it was raises none.
    QObject::connect(state.get(), &AppState::providerToShowChanged, [&requests] { ++requests; });
    state->chooseSection(SidebarSection::torrents);
    state->setShowPlayer(true);

    state->showProviderSettings(id, true);
    EXPECT_EQ(state->section(), SidebarSection::settings);
    EXPECT_FALSE(state->showPlayer());
    EXPECT_EQ(state->providerToShow(), id);
    EXPECT_TRUE(state->providerEditorToOpen());
    EXPECT_EQ(requests, 1);

    // QUuid::toString gives the braced form of the same id; it is stored back in the plain form,
    // and the signal still fires because the editor flag changed.
    state->showProviderSettings(QUuid::fromString(id).toString(), false);
    EXPECT_EQ(state->providerToShow(), id);
    EXPECT_FALSE(state->providerEditorToOpen());
    EXPECT_EQ(requests, 2);

    // Choosing Settings by its index clears the provider, so Settings opens from its top.
    state->chooseSectionIndex(int(SidebarSection::settings));
    EXPECT_EQ(state->section(), SidebarSection::settings);
    EXPECT_EQ(state->providerToShow(), QString());
    EXPECT_FALSE(state->providerEditorToOpen());
    EXPECT_EQ(requests, 3);

    // Not an identifier: Settings alone.
    state->chooseSection(SidebarSection::torrents);
    // The text is not a UUID, so only the section changes; the provider was already empty, so no
    // signal.
    state->showProviderSettings(QStringLiteral("Down 12"), true);
    EXPECT_EQ(state->section(), SidebarSection::settings);
    EXPECT_EQ(state->providerToShow(), QString());
    EXPECT_FALSE(state->providerEditorToOpen());
    EXPECT_EQ(requests, 3);
}

TEST_F(AppStateTest, OpenedArguments)
{
    QTemporaryDir dir;
    // The upper-case extension is still taken as a .torrent path, as the later openArgument of
    // this file shows.
    const QString torrentPath = dir.filePath("Film.TORRENT");
    QFile torrent(torrentPath);
    ASSERT_TRUE(torrent.open(QIODevice::WriteOnly));
    torrent.write(kTorrent);
    torrent.close();
    const QString textPath = dir.filePath("notes.torrent");
    QFile text(textPath);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just text");
    text.close();

    // A scheme that differs in case is not a magnet link and has no .torrent path.
    state->openArgument(QStringLiteral("MAGNET:?xt=urn:btih:") + kHash);
    // A web address on the command line is not fetched.
    state->openArgument(server.url(QStringLiteral("/film.torrent")).toString());
    // Events are processed so that any fetch of the web address would have reached the server
    // before its request list is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->inspector());
    EXPECT_FALSE(state->notice());
    EXPECT_TRUE(server.requests().isEmpty());

    // A magnet link is taken as a magnet even when its name ends in ".torrent".
    state->openArgument(QStringLiteral("magnet:?xt=urn:btih:") + kHash + QStringLiteral("&dn=x.torrent"));
    ASSERT_TRUE(state->inspector());
    EXPECT_EQ(state->inspector()->infoHash, kHash);
    EXPECT_FALSE(state->inspector()->fileURL);

    state->openArgument(torrentPath);
    // Reading the file finishes later, so the test waits for the inspector to gain its file URL.
    ASSERT_TRUE(waitUntil([&] { return state->inspector()->fileURL.has_value(); }));
    EXPECT_EQ(state->inspector()->fileURL, QUrl::fromLocalFile(torrentPath));

    state->openArgument(QUrl::fromLocalFile(textPath).toString());
    ASSERT_TRUE(waitUntil([&] { return state->notice().has_value(); }));
    EXPECT_EQ(state->notice(), QStringLiteral("Couldn't read torrent: Not a valid .torrent file"));
    EXPECT_EQ(state->inspector()->fileURL, QUrl::fromLocalFile(torrentPath));  // kept
}

TEST_F(AppStateTest, NoticesOfTheInspectionAndHandOffBecomeTheNotice)
{
    // A magnet with no xt part cannot be inspected, and the inspection's notice becomes AppState's
    // notice.
    state->inspection()->inspectMagnet(QStringLiteral("magnet:?dn=nothing"));
    EXPECT_EQ(state->notice(), TorrentInspection::kBadMagnetNotice);
    state->dismissNotice();
    // A file: link is refused by the handoff, which opens only web links.
    state->handoff()->openLink(QUrl(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(state->notice(), DesktopHandoff::kOnlyWebLinksNotice);
}

// A setting or a history entry the stores refuse for its size is told in
// the notice: the user changed it or played the film and would otherwise
// never learn it was not kept.
TEST_F(AppStateTest, AChangeTheStoresRefuseBecomesTheNotice)
{
    // One character more than kMaxStoredFileBytes is over the limit however it is encoded, since
    // each character takes at least one byte.
    state->settings()->setDownloadsPath(u'/' + QString(kMaxStoredFileBytes + 1, u'd'));
    EXPECT_EQ(state->notice(), SettingsStore::kTooLargeNotice);
    state->dismissNotice();

    HistoryEntry entry;
    entry.key = QStringLiteral("huge");
    entry.title = QString(kMaxStoredFileBytes + 1, u't');
    state->library()->record(entry);
    EXPECT_EQ(state->notice(), LibraryStore::kTooLargeNotice);
    // The refused entry is not kept in memory either.
    EXPECT_TRUE(state->library()->history().isEmpty());
}

TEST(ResumeRuleTest, Boundaries)
{
    struct Case {
        const char *name;
        std::optional<double> position;
        double duration;
        double expected;
    };
    const QList<Case> cases{
        {"no_entry", std::nullopt, 0, 0},
        {"exactly_ten", 10.0, 0, 0},
        {"just_past_ten_no_duration", 10.5, 0, 10.5},
        {"half_way", 50, 100, 50},
        {"at_96_percent", 96, 100, 0},
        {"just_below_95_percent", 94.9, 100, 94.9},
    };
    for (const Case &c : cases) {
        std::optional<HistoryEntry> entry;
        if (c.position) {
            entry = HistoryEntry{};
            entry->position = *c.position;
            entry->duration = c.duration;
        }
        EXPECT_DOUBLE_EQ(PlaybackRules::resumeStart(entry), c.expected) << c.name;
    }
}

TEST_F(AppStateTest, StopClearsPlaybackAndLeavesThePlayer)
{
    // The key combines the item id and file name; a subtitle track is given so the test can see
    // the tracks cleared on stop.
    state->playback()->startItem(QStringLiteral("night|night.mp4"), QStringLiteral("night"), QStringLiteral("Night"),
                                 server.url(QStringLiteral("/night.mp4")), std::nullopt,
                                 {SubtitleTrack{QStringLiteral("night.en.srt"), server.url(QStringLiteral("/n.srt"))}});
    state->setShowPlayer(true);
    EXPECT_TRUE(state->playerScreenShown());

    state->stopPlayback();
    EXPECT_FALSE(state->playback()->nowPlaying());
    EXPECT_FALSE(state->showPlayer());
    EXPECT_FALSE(state->hasNowPlaying());
    EXPECT_TRUE(state->playback()->subtitles()->tracks().isEmpty());
    // Stopping clears what is playing but leaves the history entry for that key.
    EXPECT_TRUE(state->library()->entry(QStringLiteral("night|night.mp4")).has_value());
}

TEST_F(AppStateTest, AChosenItemOpensTheSheet)
{
    MediaItem item;
    item.id = QStringLiteral("night");
    item.title = QStringLiteral("Night");
    state->chooseItem(QVariant::fromValue(item));
    EXPECT_EQ(state->selectedItem(), item);
    EXPECT_EQ(state->selectedItemValue().value<MediaItem>(), item);
    // A value that is not a MediaItem is ignored, and the earlier selection stays.
    state->chooseItem(QVariant(QStringLiteral("not an item")));
    EXPECT_EQ(state->selectedItem(), item);
    state->clearSelectedItem();
    EXPECT_FALSE(state->selectedItemValue().isValid());
}

TEST_F(AppStateTest, ZeroSeedAnswersClearThePrompt)
{
    TorrentResult result;
    result.id = QStringLiteral("r");
    result.title = QStringLiteral("Film 1080p");
    result.seeders = 0;
    result.infoHash = kHash;
    state->playback()->setZeroSeedPrompt(ZeroSeedPrompt{QUuid::createUuid(), result, QStringLiteral("1080p")});
    EXPECT_TRUE(state->hasZeroSeedPrompt());
    // Declining clears the prompt without starting playback.
    state->answerZeroSeedPrompt(false);
    EXPECT_FALSE(state->hasZeroSeedPrompt());
    EXPECT_FALSE(state->playback()->nowPlaying());
    // Nothing left to answer: nothing happens.
    state->answerZeroSeedPrompt(true);
    EXPECT_FALSE(state->playback()->nowPlaying());

    // "Try anyway" streams that result without asking again.
    state->playback()->setZeroSeedPrompt(ZeroSeedPrompt{QUuid::createUuid(), result, QStringLiteral("1080p")});
    // Accepting streams the stored result at once and opens the player, even though it has zero
    // seeders.
    state->answerZeroSeedPrompt(true);
    EXPECT_FALSE(state->hasZeroSeedPrompt());
    EXPECT_TRUE(state->playback()->nowPlaying().has_value());
    EXPECT_TRUE(state->showPlayer());
    state->stopPlayback();
    EXPECT_FALSE(state->playback()->nowPlaying());
}
