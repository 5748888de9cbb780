// The stream flow against a fake engine and a driven clock: every failure
// text and limit, the stages, the file choice, cancellation at each wait.

#include "flow_fixtures.h"

#include "engine/bencode.h"
#include "playback/subtitle_manager.h"
#include "providers/shown_text.h"
#include "storage/fmt.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>

using namespace varmel;
using namespace varmel::test;

namespace {

const QString kNoSource = QStringLiteral("This result has no magnet link or torrent file to stream.");
constexpr qint64 kMiB = 1024 * 1024;

// A torrent file of one 4-byte file, as bytes.
QByteArray tinyTorrentFile()
{
    return QByteArray("d8:announce22:http://127.0.0.1:1/ann4:infod6:lengthi4e4:name8:film.mkv12:piece lengthi16384e6:pieces20:")
        + QByteArray(20, 'x') + "ee";
}

} // namespace

// ---- Sources ------------------------------------------------------------------

TEST(StreamFlow, MagnetGivesHashTrackersAndItsPeers)
{
    FlowRig rig;
    rig.sessionWith(filmFiles());
    TorrentResult r = magnetResult();
    r.magnet = magnetFor(hash40(), "&tr=http%3A%2F%2F127.0.0.1%3A1%2Fann&x.pe=10.0.0.5:6881&x.pe=%5B::1%5D:6881"
                                   "&x.pe=host&x.pe=host:&x.pe=host:70000");
    rig.coordinator.playFromSearchResult(r);
    flushEvents();
    EXPECT_EQ(rig.backend->lastHash, QByteArray(20, char(0xaa)));
    EXPECT_EQ(rig.backend->lastTrackers, QStringList{"http://127.0.0.1:1/ann"});
    ASSERT_EQ(rig.backend->session->addedPeers.size(), 1);
    EXPECT_EQ(rig.backend->session->addedPeers.first(),
              (QList<PeerAddr>{{"10.0.0.5", 6881}, {"[::1]", 6881}}));
}

TEST(StreamFlow, UnparsableMagnetFallsBackToTheInfoHash)
{
    FlowRig rig;
    rig.sessionWith(filmFiles());
    TorrentResult r = magnetResult(hash40('b'));
    r.magnet = QUrl("magnet:?xt=urn:btih:nothex");
    rig.coordinator.playFromSearchResult(r);
    flushEvents();
    EXPECT_EQ(rig.backend->lastHash, QByteArray(20, char(0xbb)));
    EXPECT_TRUE(rig.backend->lastTrackers.isEmpty());
}

TEST(StreamFlow, NoUsableSourceFails)
{
    struct Case
    {
        const char *name;
        std::optional<QString> hash;
        std::optional<QUrl> torrentURL;
    };
    const Case cases[] = {
        {"39 digits", QString(39, 'a'), std::nullopt},
        {"bad pair", QString(38, 'a') + "zz", std::nullopt},
        {"nothing", std::nullopt, std::nullopt},
        {"local torrent file", std::nullopt, QUrl("file:///etc/passwd")},
        {"ftp torrent file", std::nullopt, QUrl("ftp://127.0.0.1/x.torrent")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        TorrentResult r;
        r.id = "row";
        r.title = "T";
        r.infoHash = c.hash;
        r.torrentURL = c.torrentURL;
        rig.coordinator.playFromSearchResult(r);
        flushEvents();
        ASSERT_TRUE(rig.failure());
        EXPECT_EQ(rig.failure()->message(), kNoSource);
        EXPECT_EQ(rig.coordinator.rowState(rowKey(r)), RowState::makeFailed(kNoSource));
        EXPECT_EQ(rig.backend->acquired, 0);
        EXPECT_TRUE(rig.backend->fetched.isEmpty());
    }
}

TEST(StreamFlow, TorrentFileDownloadOutcomes)
{
    TorrentResult r;
    r.id = "row";
    r.title = "T";
    r.torrentURL = QUrl("https://127.0.0.1:1/get?apikey=secret");

    { // a failed download names the error, never the address
        FlowRig rig;
        rig.backend->torrentAnswer = TorrentDownload{QString("The request timed out.")};
        rig.coordinator.playFromSearchResult(r);
        flushEvents();
        ASSERT_TRUE(rig.failure());
        EXPECT_EQ(rig.failure()->message(), "Couldn't download the .torrent file: The request timed out.");
    }
    { // not a torrent
        FlowRig rig;
        rig.backend->torrentAnswer = TorrentDownload{QByteArray("<html>")};
        rig.coordinator.playFromSearchResult(r);
        flushEvents();
        ASSERT_TRUE(rig.failure());
        EXPECT_EQ(rig.failure()->message(), kNoSource);
    }
    { // a real one: the metadata is known, so the wait ends at its first look
        FlowRig rig;
        rig.backend->torrentAnswer = TorrentDownload{tinyTorrentFile()};
        rig.sessionWith({{"film.mkv", 4}});
        rig.coordinator.playFromSearchResult(r);
        flushEvents();
        ASSERT_TRUE(rig.backend->lastMeta);
        EXPECT_EQ(rig.backend->lastTrackers, QStringList{"http://127.0.0.1:1/ann"});
        EXPECT_EQ(rig.stage(), StreamStage::buffering);
        EXPECT_EQ(rig.clock->now(), 1000.0);
    }
    { // an index that redirects to a magnet link
        FlowRig rig;
        rig.backend->torrentAnswer = TorrentDownload{magnetFor(hash40('c'), "&x.pe=127.0.0.1:7000")};
        rig.sessionWith(filmFiles(), hash40('c'));
        rig.coordinator.playFromSearchResult(r);
        flushEvents();
        EXPECT_EQ(rig.backend->lastHash, QByteArray(20, char(0xcc)));
        ASSERT_EQ(rig.backend->session->addedPeers.size(), 1);
        EXPECT_EQ(rig.backend->session->addedPeers.first(), (QList<PeerAddr>{{"127.0.0.1", 7000}}));
    }
}

// ---- Disk checks ----------------------------------------------------------------

TEST(StreamFlow, FirstSpaceCheckAtItsLimit)
{
    for (const qint64 free : {StreamFlow::kStartMinimumFreeBytes, StreamFlow::kStartMinimumFreeBytes - 1}) {
        FlowRig rig;
        rig.sessionWith({});
        rig.backend->free = free;
        rig.coordinator.playFromSearchResult(magnetResult());
        flushEvents();
        const bool passes = free >= 300 * kMiB;
        EXPECT_EQ(rig.backend->acquired, passes ? 1 : 0);
        if (!passes) {
            ASSERT_TRUE(rig.failure());
            EXPECT_EQ(*rig.failure(), StreamFailure::disk("Not enough free disk space for the streaming cache "
                                                          "(less than 300 MB free)."));
        }
    }
}

TEST(StreamFlow, SecondSpaceCheckCountsFileAndSubtitlesPlusMargin)
{
    const qint64 needed = 1'500'000'000 + 60'000;
    for (const qint64 free : {needed + 200 * kMiB, needed + 200 * kMiB - 1}) {
        FlowRig rig;
        rig.sessionWith(filmFiles());
        rig.backend->free = free;
        rig.coordinator.playFromSearchResult(magnetResult());
        flushEvents();
        if (free >= needed + 200 * kMiB) {
            EXPECT_FALSE(rig.failure());
            EXPECT_EQ(rig.stage(), StreamStage::buffering);
            EXPECT_EQ(rig.backend->session->selected, (std::pair<int, QList<int>>{0, {1}}));
        } else {
            ASSERT_TRUE(rig.failure());
            EXPECT_EQ(rig.failure()->message(),
                      "Not enough free disk space for the cache (" + Fmt::bytes(needed) + " needed).");
            EXPECT_FALSE(rig.backend->session->selected);
        }
    }
}

// ---- Metadata wait -------------------------------------------------------------

TEST(StreamFlow, MetadataOfAnotherTorrentIsToldAsSuchAfterSixtySeconds)
{
    FlowRig rig;
    auto session = rig.sessionWith({});
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    session->snap.peers = 1;
    session->snap.metadataMismatch = true;
    rig.clock->advance(60.4);
    ASSERT_TRUE(rig.failure());
    EXPECT_NE(*rig.failure(), StreamFailure::noMetadata());
    EXPECT_TRUE(rig.failure()->message().contains(QStringLiteral("does not match")));
}

TEST(StreamFlow, MetadataWaitFollowsPeersAndGivesUpAfterSixtySeconds)
{
    FlowRig rig;
    auto session = rig.sessionWith({});
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    EXPECT_EQ(rig.stage(), StreamStage::connecting);
    session->snap.peers = 2;
    session->report();
    flushEvents();
    EXPECT_EQ(rig.stage(), StreamStage::metadata);
    EXPECT_EQ(rig.coordinator.stream()->peers, 2);
    session->snap.peers = 0;
    rig.clock->advance(30);
    session->report();
    rig.clock->advance(30); // exactly 60 s: not yet
    EXPECT_EQ(rig.stage(), StreamStage::connecting);
    EXPECT_FALSE(rig.failure());
    rig.clock->advance(0.4);
    ASSERT_TRUE(rig.failure());
    EXPECT_EQ(*rig.failure(), StreamFailure::noMetadata());
    EXPECT_EQ(rig.coordinator.rowState(hash40()).message, StreamFailure::noMetadata().message());
    // A failure releases nothing; the flow is over.
    EXPECT_EQ(rig.backend->activeSessions(), 1);
    const int looks = session->snapshots;
    rig.clock->advance(5);
    EXPECT_EQ(session->snapshots, looks);
}

TEST(StreamFlow, NoVideoFails)
{
    FlowRig rig;
    rig.sessionWith({{"Film/readme.txt", 100}});
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    ASSERT_TRUE(rig.failure());
    EXPECT_EQ(rig.failure()->message(), "No playable video file was found in this torrent.");
}

TEST(StreamFlow, LooksAtTheSessionOnlyWhenItReports)
{
    FlowRig rig;
    auto session = rig.sessionWith({});
    session->snap.peers = 1;
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    const int looks = session->snapshots;
    rig.clock->advance(30);
    EXPECT_EQ(session->snapshots, looks);

    // Metadata reported: the flow goes on at once, without a clock tick.
    session->snap.hasMetadata = true;
    session->snap.files = filmFiles();
    session->report();
    flushEvents();
    EXPECT_EQ(rig.stage(), StreamStage::buffering);
    const int buffering = session->snapshots;
    rig.clock->advance(30);
    EXPECT_EQ(session->snapshots, buffering);

    // The player has the address from the file choice on; the stream plays
    // once the player shows the picture, whether the opening is complete or not.
    EXPECT_EQ(rig.coordinator.activeStreamURL(), rig.streamAddress);
    rig.playerShowsPicture();
    EXPECT_EQ(rig.stage(), StreamStage::playing);
}

// ---- Readiness wait ----------------------------------------------------------------

TEST(StreamFlow, StallOnlyWithoutPeersAndWithoutProgress)
{
    { // peers connected but no progress for 50 s: keeps waiting
        FlowRig rig;
        auto session = rig.sessionWith(filmFiles());
        session->snap.peers = 3;
        session->snap.secondsSinceProgress = 50;
        rig.coordinator.playFromSearchResult(magnetResult());
        rig.clock->advance(50);
        EXPECT_FALSE(rig.failure());
        EXPECT_EQ(rig.stage(), StreamStage::buffering);
    }
    { // no peer for 46 s and no progress for 46 s: stalled
        FlowRig rig;
        auto session = rig.sessionWith(filmFiles());
        session->snap.secondsSinceProgress = 46;
        rig.coordinator.playFromSearchResult(magnetResult());
        rig.clock->advance(44.8);
        EXPECT_FALSE(rig.failure());
        // The player was already reading the stream; it stops with it.
        EXPECT_EQ(rig.coordinator.player()->currentURL(), rig.streamAddress);
        rig.clock->advance(1.2);
        ASSERT_TRUE(rig.failure());
        EXPECT_EQ(*rig.failure(), StreamFailure::stalled());
        EXPECT_EQ(rig.failure()->message(), "The stream stalled and no peers are connected. The swarm may be dead.");
        EXPECT_FALSE(rig.coordinator.player()->hasItem());
        EXPECT_EQ(rig.coordinator.nowPlaying()->key, "pending|" + hash40());
        EXPECT_FALSE(rig.library.entry(hash40() + "|Film/movie.mkv"));
    }
    { // the opening is complete: no more peers are needed while the player starts
        FlowRig rig;
        auto session = rig.sessionWith(filmFiles());
        session->snap.secondsSinceProgress = 46;
        session->snap.streamReady = true;
        rig.coordinator.playFromSearchResult(magnetResult());
        rig.clock->advance(60);
        EXPECT_FALSE(rig.failure());
        EXPECT_EQ(rig.stage(), StreamStage::buffering);
        rig.playerShowsPicture();
        EXPECT_EQ(rig.stage(), StreamStage::playing);
    }
}

TEST(StreamFlow, OpenedStreamPlaysOnceThePlayerShowsIt)
{
    FlowRig rig;
    const QString upper = hash40('A');
    auto session = rig.sessionWith(filmFiles(), hash40('a'));
    session->snap.peers = 1;
    TorrentResult r = magnetResult(upper, "The Film");
    rig.coordinator.playFromSearchResult(r);
    flushEvents();
    EXPECT_EQ(rig.coordinator.nowPlaying()->key, "pending|" + upper);
    EXPECT_EQ(rig.coordinator.rowState(upper), RowState::makeStarting());
    // The file is chosen: the player opens the address while the opening
    // fills; nothing is recorded yet.
    const QString key = hash40('a') + "|Film/movie.mkv";
    EXPECT_EQ(rig.stage(), StreamStage::buffering);
    EXPECT_EQ(rig.coordinator.player()->currentURL(), rig.streamAddress);
    EXPECT_EQ(rig.coordinator.nowPlaying()->key, "pending|" + upper);
    EXPECT_FALSE(rig.library.entry(key));
    session->snap.streamProgress = 0.5;
    session->report();
    flushEvents();
    EXPECT_DOUBLE_EQ(rig.coordinator.stream()->progress, 0.5);
    session->snap.streamReady = true;
    session->snap.streamProgress = 1;
    session->report();
    flushEvents();
    EXPECT_EQ(rig.stage(), StreamStage::buffering);
    EXPECT_EQ(rig.coordinator.rowState(upper), RowState::makeStarting());

    rig.playerShowsPicture();
    EXPECT_EQ(rig.stage(), StreamStage::playing);
    EXPECT_EQ(rig.coordinator.nowPlaying()->key, key);
    EXPECT_EQ(rig.coordinator.rowState(upper), RowState::makePlaying());
    EXPECT_EQ(rig.coordinator.activeStreamURL(), rig.streamAddress);
    EXPECT_EQ(rig.coordinator.player()->currentURL(), rig.streamAddress);
    const auto entry = rig.library.entry(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->itemID, hash40('a'));
    EXPECT_EQ(entry->title, "The Film");
    EXPECT_EQ(entry->source, r.magnet->toString(QUrl::FullyEncoded));
    EXPECT_FALSE(entry->isLocal);
    EXPECT_EQ(entry->position, 0);
    EXPECT_GE(rig.presented, 2);

    // Play again on the row that plays: only shows the player.
    const int presented = rig.presented;
    const int acquired = rig.backend->acquired;
    rig.coordinator.playFromSearchResult(r);
    EXPECT_EQ(rig.presented, presented + 1);
    EXPECT_EQ(rig.backend->acquired, acquired);
}

TEST(StreamFlow, ThePlayersFailureWhileItOpensTheStreamIsTheStreams)
{
    FlowRig rig;
    rig.streamServer.setRoute("/stream", TestHttpServer::statusReply(404));
    auto session = rig.sessionWith(filmFiles());
    session->snap.peers = 1;
    rig.coordinator.playFromSearchResult(magnetResult());
    ASSERT_TRUE(waitUntil([&] { return rig.failure().has_value(); }));
    // Shown by the overlay, with Retry; the player is unloaded and nothing
    // entered the history.
    EXPECT_TRUE(rig.failure()->message().startsWith("The video could not be opened")) << rig.failure()->message().toStdString();
    EXPECT_TRUE(rig.failure()->message().contains("404"));
    EXPECT_TRUE(rig.coordinator.streamStatus()->offersRetry());
    EXPECT_TRUE(rig.coordinator.rowState(hash40()).failed());
    EXPECT_FALSE(rig.coordinator.player()->hasItem());
    EXPECT_FALSE(rig.library.entry(hash40() + "|Film/movie.mkv"));
}

TEST(StreamFlow, ResumePositionOfATorrentStream)
{
    struct Case
    {
        double position, duration, start;
    };
    for (const Case c : {Case{30, 100, 30}, Case{96, 100, 0}, Case{11, 0, 11}, Case{10, 0, 0}}) {
        FlowRig rig;
        const QString key = hash40() + "|Film/movie.mkv";
        HistoryEntry stored{key, hash40(), "Film", "magnet:?", false, std::nullopt, c.position, c.duration, {}};
        rig.library.record(stored);
        auto session = rig.sessionWith(filmFiles());
        session->snap.streamReady = true;
        rig.coordinator.playFromSearchResult(magnetResult());
        flushEvents();
        EXPECT_EQ(rig.coordinator.lastSaved(), c.start);
        rig.playerShowsPicture();
        EXPECT_EQ(rig.library.entry(key)->position, c.start) << c.position << "/" << c.duration;
        EXPECT_EQ(rig.coordinator.lastSaved(), c.start);
    }
}

TEST(StreamFlow, NoServerAddressFails)
{
    FlowRig rig;
    rig.sessionWith(filmFiles())->snap.streamReady = true;
    rig.backend->urlAnswer = std::optional<QUrl>();
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    ASSERT_TRUE(rig.failure());
    EXPECT_EQ(rig.failure()->message(), "Couldn't start the local streaming server.");
}

// ---- File choice -----------------------------------------------------------------

TEST(StreamFlow, ChooserOffersEpisodesAndTakesOnlyWhatItOffered)
{
    FlowRig rig;
    auto session = rig.sessionWith({{"Show/E01.mkv", 400'000'000}, {"Show/E02.mkv", 400'000'000}});
    session->snap.streamReady = true;
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    ASSERT_EQ(rig.coordinator.stream()->choices.size(), 2);
    EXPECT_EQ(rig.coordinator.streamChoices()->rowCount(), 2);
    EXPECT_EQ(rig.stage(), StreamStage::selecting);

    rig.coordinator.pickFile(7); // never offered
    flushEvents();
    EXPECT_EQ(rig.coordinator.stream()->choices.size(), 2);
    rig.coordinator.pickFile(1);
    rig.coordinator.pickFile(0); // a second answer has no effect
    flushEvents();
    EXPECT_TRUE(rig.coordinator.stream()->choices.isEmpty());
    EXPECT_EQ(rig.backend->session->selected->first, 1);
    EXPECT_EQ(rig.stage(), StreamStage::buffering);
    rig.playerShowsPicture();
    EXPECT_EQ(rig.stage(), StreamStage::playing);
}

TEST(StreamFlow, GivingUpTheChoiceEndsSilently)
{
    FlowRig rig;
    rig.sessionWith({{"Show/E01.mkv", 400'000'000}, {"Show/E02.mkv", 400'000'000}});
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    rig.coordinator.pickFile(-1);
    flushEvents();
    EXPECT_FALSE(rig.failure());
    EXPECT_EQ(rig.stage(), StreamStage::selecting);
    EXPECT_EQ(rig.coordinator.rowState(hash40()), RowState::makeStarting());
    EXPECT_FALSE(rig.backend->session->selected);
}

// ---- Cancellation at every wait -------------------------------------------------------

TEST(StreamFlow, EndStreamAtEachWaitLeavesNoTrace)
{
    enum class Wait { download, metadata, chooser, readiness, url };
    for (const Wait wait : {Wait::download, Wait::metadata, Wait::chooser, Wait::readiness, Wait::url}) {
        SCOPED_TRACE(int(wait));
        FlowRig rig;
        TorrentResult r = magnetResult();
        std::shared_ptr<FakeSession> session;
        switch (wait) {
        case Wait::download:
            r.magnet.reset();
            r.infoHash.reset();
            r.torrentURL = QUrl("http://127.0.0.1:1/x.torrent");
            rig.backend->torrentAnswer.reset();
            session = rig.sessionWith(filmFiles());
            break;
        case Wait::metadata:
            session = rig.sessionWith({});
            break;
        case Wait::chooser:
            session = rig.sessionWith({{"E01.mkv", 400'000'000}, {"E02.mkv", 400'000'000}});
            break;
        case Wait::readiness:
            session = rig.sessionWith(filmFiles());
            break;
        case Wait::url:
            session = rig.sessionWith(filmFiles());
            session->snap.streamReady = true;
            rig.backend->urlAnswer.reset();
            break;
        }
        rig.coordinator.playFromSearchResult(r);
        flushEvents();
        rig.coordinator.endStream();
        EXPECT_FALSE(rig.coordinator.stream());
        EXPECT_TRUE(rig.coordinator.rowState(rowKey(r)).idle());

        // Whatever the old flow was waiting for now comes.
        if (wait == Wait::download) {
            rig.backend->torrentAnswer = TorrentDownload{tinyTorrentFile()};
            rig.backend->torrentWait->wake();
        }
        if (wait == Wait::url) {
            rig.backend->urlAnswer = std::optional<QUrl>(QUrl("http://127.0.0.1:9/late"));
            rig.backend->urlWait->wake();
        }
        session->snap.hasMetadata = true;
        session->snap.streamReady = true;
        rig.clock->advance(120);
        flushEvents();

        EXPECT_FALSE(rig.coordinator.stream());
        EXPECT_TRUE(rig.coordinator.rowState(rowKey(r)).idle());
        EXPECT_EQ(rig.backend->activeSessions(), 0);
        EXPECT_FALSE(rig.coordinator.activeSession());
        EXPECT_FALSE(rig.coordinator.player()->hasItem());
        EXPECT_EQ(rig.clock->sleeping(), 0);
        EXPECT_EQ(rig.coordinator.nowPlaying()->key, "pending|" + rowKey(r));
    }
}

TEST(StreamFlow, ANewStreamIsNeverWrittenByTheOldFlow)
{
    FlowRig rig;
    auto first = rig.sessionWith({});
    rig.coordinator.playFromSearchResult(magnetResult(hash40('a')));
    flushEvents();
    auto second = std::make_shared<FakeSession>(hash40('b'), rig.dir.filePath("b"));
    rig.backend->session = second;
    rig.coordinator.playFromSearchResult(magnetResult(hash40('b'), "Second"));
    flushEvents();
    EXPECT_EQ(rig.backend->released, 1);
    rig.clock->advance(61);
    // The second flow fails on its own; the first wrote nothing.
    ASSERT_TRUE(rig.failure());
    EXPECT_EQ(rig.coordinator.stream()->title, "Second");
    EXPECT_TRUE(rig.coordinator.rowState(hash40('a')).idle());
    EXPECT_TRUE(rig.coordinator.rowState(hash40('b')).failed());
}

// An index title of a megabyte without a space reaches the player's labels
// cut; the history keeps what the index said.
TEST(StreamStart, AHugeTitleIsCutBeforeAnyLabelHasIt)
{
    FlowRig rig;
    rig.sessionWith(filmFiles());
    const QString huge(1 << 20, QLatin1Char('x'));
    rig.coordinator.playFromSearchResult(magnetResult(hash40('h'), huge));
    flushEvents();
    ASSERT_TRUE(rig.coordinator.stream());
    ASSERT_TRUE(rig.coordinator.nowPlaying());
    for (const QString &shown : {rig.coordinator.stream()->title, rig.coordinator.nowPlaying()->title}) {
        EXPECT_EQ(shown.size(), ShownText::kMaxChars + 1);
        EXPECT_TRUE(huge.startsWith(shown.chopped(1)));
        EXPECT_EQ(shown.back(), QChar(0x2026));
    }
}

// A torrent's file names are its maker's: the file chooser's rows get them cut.
TEST(StreamStart, AHugeFileNameIsCutInTheChooser)
{
    StreamChoiceModel model;
    const QString huge = QString(1 << 20, QLatin1Char('n')) + QStringLiteral(".mkv");
    model.setChoices({StreamChoice{0, huge, 1}, StreamChoice{1, QStringLiteral("film.mkv"), 2}});
    EXPECT_EQ(model.index(0).data(StreamChoiceModel::NameRole).toString(), ShownText::cut(huge));
    EXPECT_EQ(model.index(1).data(StreamChoiceModel::NameRole).toString(), QStringLiteral("film.mkv"));
    EXPECT_EQ(model.choices()[0].name, huge);
}

// ---- Start, variants, prompt, rows ---------------------------------------------------

TEST(StreamStart, ZeroSeedersOnlyAsks)
{
    FlowRig rig;
    rig.sessionWith({});
    TorrentResult running = magnetResult(hash40('e'), "Running");
    rig.coordinator.playFromSearchResult(running);
    flushEvents();

    TorrentResult r = magnetResult(hash40('f'));
    r.seeders = 0;
    rig.coordinator.playFromSearchResult({.result = r, .quality = QString("720p")});
    ASSERT_TRUE(rig.coordinator.zeroSeedPrompt());
    EXPECT_EQ(rig.coordinator.zeroSeedPrompt()->result, r);
    EXPECT_EQ(rig.coordinator.zeroSeedPrompt()->quality, QString("720p"));
    EXPECT_EQ(rig.coordinator.stream()->title, "Running");
    EXPECT_TRUE(rig.coordinator.rowState(hash40('f')).idle());

    const QUuid first = rig.coordinator.zeroSeedPrompt()->id;
    rig.coordinator.playFromSearchResult(r);
    EXPECT_NE(rig.coordinator.zeroSeedPrompt()->id, first);

    rig.coordinator.answerZeroSeedPrompt(true);
    EXPECT_FALSE(rig.coordinator.zeroSeedPrompt());
    EXPECT_EQ(rig.coordinator.activeRowKey(), hash40('f'));

    TorrentResult unknown = magnetResult(hash40('1'));
    unknown.seeders.reset();
    rig.coordinator.playFromSearchResult(unknown);
    EXPECT_FALSE(rig.coordinator.zeroSeedPrompt());
    EXPECT_EQ(rig.coordinator.activeRowKey(), hash40('1'));
}

TEST(StreamStart, QualityVariants)
{
    auto variant = [](const char *quality, char c, qint64 seeders) {
        TorrentResult r = magnetResult(hash40(c), QString("Film (2020) ") + quality);
        r.baseTitle = "film 2020";
        r.seeders = seeders;
        return r;
    };
    const TorrentResult r480 = variant("480p", '4', 5), r720 = variant("720p", '7', 0), r1080 = variant("1080p", '1', 9);
    struct Case
    {
        const char *name;
        TorrentResult clicked;
        std::optional<QString> quality;
        bool skip;
        QString expected;
    };
    const Case cases[] = {
        {"asked quality", r1080, QString("720p"), false, hash40('7')},
        {"unknown quality: preferred", r480, QString("4k"), false, hash40('1')},
        {"zero-seeder row, preferred variant has seeders", r720, std::nullopt, false, hash40('1')},
        {"skip variants", r480, std::nullopt, true, hash40('4')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.settings.setPreferredQuality("1080p");
        rig.results = {r480, r720, r1080};
        rig.sessionWith({});
        rig.coordinator.playFromSearchResult(
            {.result = c.clicked, .quality = c.quality, .skipVariants = c.skip, .ignoreZeroSeeders = true});
        EXPECT_EQ(rig.coordinator.activeRowKey(), c.expected);
        EXPECT_FALSE(rig.coordinator.zeroSeedPrompt());
    }
}

TEST(StreamStart, NothingBeforeWiring)
{
    QTemporaryDir dir;
    LibraryStore library(dir.filePath("h.json"));
    PlaybackCoordinator coordinator(&library, VideoPlayerManager::Output::Headless);
    coordinator.playFromSearchResult(magnetResult());
    EXPECT_FALSE(coordinator.stream());
    EXPECT_TRUE(coordinator.rowStates().isEmpty());
    coordinator.endStream(); // nothing active: nothing changes
    coordinator.pickFile(0);
    EXPECT_FALSE(coordinator.nowPlaying());
}

TEST(StreamStart, FailedRowsSurviveEndStreamAndRestartOverwritesThem)
{
    FlowRig rig;
    TorrentResult r;
    r.id = "only-id";
    r.title = "T";
    rig.coordinator.playFromSearchResult(r);
    flushEvents();
    EXPECT_TRUE(rig.coordinator.rowState("only-id").failed());
    rig.coordinator.endStream();
    EXPECT_EQ(rig.coordinator.rowState("only-id"), RowState::makeFailed(kNoSource));
    EXPECT_FALSE(rig.coordinator.stream());

    r.infoHash = hash40('d');
    rig.sessionWith({}, hash40('d'));
    rig.coordinator.playFromSearchResult(r); // a new key
    EXPECT_EQ(rig.coordinator.rowState(hash40('d')), RowState::makeStarting());
    rig.coordinator.endStream();
    EXPECT_TRUE(rig.coordinator.rowState(hash40('d')).idle());
}

TEST(StreamStart, RetryStartsTheLastRequestAgain)
{
    FlowRig rig;
    rig.sessionWith({{"readme.txt", 3}});
    TorrentResult r = magnetResult();
    r.seeders = 0;
    rig.coordinator.playFromSearchResult({.result = r, .ignoreZeroSeeders = true});
    flushEvents();
    ASSERT_TRUE(rig.failure());
    rig.sessionWith(filmFiles());
    rig.coordinator.retryLastRequest();
    flushEvents();
    EXPECT_FALSE(rig.coordinator.zeroSeedPrompt());
    EXPECT_FALSE(rig.failure());
    EXPECT_EQ(rig.stage(), StreamStage::buffering);
}

TEST(StreamStart, HexData)
{
    EXPECT_EQ(PlaybackCoordinator::hexData(QString(40, 'F')), QByteArray(20, char(0xff)));
    EXPECT_EQ(PlaybackCoordinator::hexData("0123456789abcdefABCDEF0123456789abcdef01")->toHex(),
              "0123456789abcdefabcdef0123456789abcdef01");
    for (const QString &bad : {QString(39, 'a'), QString(41, 'a'), QString(38, 'a') + "g0", QString(38, 'a') + " a",
                               QString(38, 'a') + "+1", QString()})
        EXPECT_FALSE(PlaybackCoordinator::hexData(bad)) << bad.toStdString();
}

// ---- Monitor ---------------------------------------------------------------------------

namespace {

// A rig that has reached playing, with the monitor running.
struct PlayingRig : FlowRig
{
    std::shared_ptr<FakeSession> session;
    bool buffering = false;

    explicit PlayingRig(QList<TorrentFileEntry> files = filmFiles(), QList<QByteArray> data = {})
    {
        session = sessionWith(files);
        session->fileData = data;
        session->snap.streamReady = true;
        coordinator.setBufferingProbe([this] { return buffering; });
        coordinator.playFromSearchResult(magnetResult());
        flushEvents();
        playerShowsPicture();
    }
    QString subs() const { return session->directory() + "/subs"; }
    std::optional<QString> notice() const { return coordinator.stream()->notice; }
};

} // namespace

TEST(StreamMonitor, StallNoticeAfterTwentySecondsWithoutPeers)
{
    PlayingRig rig;
    ASSERT_EQ(rig.stage(), StreamStage::playing);
    rig.buffering = true;
    rig.clock->advance(1); // clock starts
    rig.clock->advance(20);
    EXPECT_FALSE(rig.notice());
    rig.clock->advance(1);
    EXPECT_EQ(rig.notice(), QString("Stream stalled \u2014 no peers connected"));
    rig.session->snap.peers = 1;
    rig.clock->advance(1);
    EXPECT_FALSE(rig.notice());
    rig.session->snap.peers = 0;
    rig.clock->advance(2);
    EXPECT_FALSE(rig.notice()); // the 20 seconds start again
}

TEST(StreamMonitor, WaitingNoticeAfterFifteenSecondsWithoutProgress)
{
    PlayingRig rig;
    rig.buffering = true;
    rig.session->snap.peers = 2;
    rig.session->snap.downRate = 1234;
    rig.session->snap.uploaded = 99;
    rig.session->snap.secondsSinceProgress = 15;
    rig.clock->advance(1);
    EXPECT_FALSE(rig.notice());
    EXPECT_EQ(rig.coordinator.stream()->down, 1234);
    EXPECT_EQ(rig.coordinator.stream()->uploaded, 99);
    rig.session->snap.secondsSinceProgress = 16;
    rig.clock->advance(1);
    EXPECT_EQ(rig.notice(), QString("Waiting for data from peers\u2026"));
    rig.buffering = false;
    rig.clock->advance(1);
    EXPECT_FALSE(rig.notice());
}

TEST(StreamMonitor, AFailedWriteEndsTheStreamWhileBufferingOrPlaying)
{
    const QString space = QStringLiteral("Not enough disk space to continue streaming.");
    struct Case
    {
        const char *name;
        bool playing;
        int error;
        QString text;
    };
    const Case cases[] = {
        {"buffering, disk full", false, ENOSPC, space},
        {"playing, disk full", true, ENOSPC, space},
        {"playing, past the file size limit", true, EFBIG, space},
        {"buffering, over quota", false, EDQUOT, space},
        {"playing, another error", true, EIO,
         QStringLiteral("Couldn't write to the streaming cache: ") + qt_error_string(EIO)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PlayingRig> playing;
        std::optional<FlowRig> buffering;
        FlowRig *rig = nullptr;
        std::shared_ptr<FakeSession> session;
        if (c.playing) {
            rig = &playing.emplace();
            session = playing->session;
            ASSERT_EQ(rig->stage(), StreamStage::playing);
            session->snap.writeError = c.error;
            rig->clock->advance(1);
        } else {
            rig = &buffering.emplace();
            session = rig->sessionWith(filmFiles());
            session->snap.peers = 1;
            rig->coordinator.playFromSearchResult(magnetResult());
            flushEvents();
            ASSERT_EQ(rig->stage(), StreamStage::buffering);
            session->snap.writeError = c.error;
            session->report();
            flushEvents();
        }
        ASSERT_TRUE(rig->failure());
        EXPECT_EQ(rig->failure()->kind, StreamFailure::Kind::disk);
        EXPECT_EQ(rig->failure()->message(), c.text);
    }
}

TEST(StreamMonitor, SubtitlesAreExtractedListedAndTheFirstSelected)
{
    const QByteArray srt = "1\n00:00:01,000 --> 00:00:02,000\nHi\n";
    const QByteArray sub = "{1}{2}Hi";
    PlayingRig rig({{"Film/movie.mkv", 100},
                    {"Film/movie.en.srt", srt.size()},
                    {"Film/Subs/movie.en.srt", srt.size()},
                    {"Film/movie.sub", sub.size()},
                    {"Film/other.vtt", 0}},
                   {QByteArray(100, 'v'), srt, srt + "2", sub, {}});
    rig.session->snap.files[2].size = srt.size() + 1;
    rig.session->present = {1, 3, 4};
    rig.clock->advance(1);
    const QString first = rig.subs() + "/movie.en.srt";
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), srt);
    EXPECT_TRUE(QFileInfo::exists(rig.subs() + "/movie.sub"));
    EXPECT_TRUE(QFileInfo::exists(rig.subs() + "/other.vtt"));
    const auto tracks = rig.coordinator.subtitles()->tracks();
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks.at(0), (SubtitleTrack{"movie.en.srt", QUrl::fromLocalFile(first)}));
    EXPECT_EQ(tracks.at(1).name, "other.vtt");
    EXPECT_EQ(rig.coordinator.subtitles()->selected(), tracks.at(0));

    // The same name from another folder does not overwrite the first.
    rig.session->present.insert(2);
    rig.clock->advance(1);
    EXPECT_TRUE(QFileInfo::exists(rig.subs() + "/movie.en (2).srt"));
    f.seek(0);
    EXPECT_EQ(f.readAll(), srt);
    EXPECT_EQ(rig.coordinator.subtitles()->tracks().size(), 3);
    EXPECT_EQ(rig.coordinator.subtitles()->selected(), tracks.at(0));
}

TEST(StreamMonitor, HostileAndOversizedSubtitlesNeverLeaveTheFolder)
{
    const QByteArray srt = "1\n00:00:01,000 --> 00:00:02,000\nHi\n";
    PlayingRig rig({{"Film/movie.mkv", 100},
                    {"../x.srt", srt.size()},
                    {"Film/..", srt.size()},
                    {"Film/bad\x01name.srt", srt.size()},
                    {"Film/huge.srt", StreamFlow::kSubtitleSizeLimit + 1}},
                   {QByteArray(100, 'v'), srt, srt, srt, {}});
    rig.session->present = {1, 2, 3, 4};
    rig.clock->advance(3);
    const QDir parent(rig.session->directory());
    EXPECT_FALSE(QFileInfo::exists(parent.filePath("x.srt")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(parent.path()).path() + "/x.srt"));
    EXPECT_TRUE(QFileInfo::exists(rig.subs() + "/x.srt")); // only its last component is used
    EXPECT_EQ(QDir(rig.subs()).entryList(QDir::Files), QStringList{"x.srt"});
}

TEST(StreamMonitor, EndedStreamWritesNothingMore)
{
    PlayingRig rig;
    // A stream that plays leaves the player to the caller, who saves its
    // position before stopping it.
    rig.coordinator.endStream();
    EXPECT_TRUE(rig.coordinator.player()->hasItem());
    rig.session->snap.peers = 9;
    rig.clock->advance(3);
    EXPECT_FALSE(rig.coordinator.stream());
    EXPECT_EQ(rig.clock->sleeping(), 0);
    EXPECT_TRUE(rig.coordinator.subtitles()->tracks().isEmpty());
}
