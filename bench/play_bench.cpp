// play_bench: from a click on a search result to the player's first frame.
//
//   play_bench --magnet URI [--seek FRACTION] [--timeout SECONDS]
//
// Builds a TorrentResult from the magnet link (its peers come from the link's
// x.pe), calls PlaybackCoordinator::playFromSearchResult with the real engine
// and a libmpv player without picture or sound, and prints one `name value`
// line per figure. Public trackers are off and the run has a home folder of
// its own. On a failure or time-out it prints `error <text>` and exits 1.
//
// The session's own readiness is watched from a thread of the bench that
// looks at its snapshot every millisecond, so the flow's share of the click
// (the session ready to the player's load) is measured apart from the
// engine's and the player's.

#include "bench_support.h"

#include "engine/torrent_engine.h"
#include "engine/torrent_info.h"
#include "playback/playback_coordinator.h"
#include "storage/cache_manager.h"
#include "storage/library_store.h"
#include "storage/settings_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using namespace varmel;
using namespace varmel::bench;

namespace {

constexpr int kDefaultTimeoutSeconds = 120;
constexpr int kPollMs = 5;
constexpr std::chrono::milliseconds kReadyLookInterval{1};

struct Options
{
    QString magnet;
    std::optional<double> seek;
    int timeoutSeconds = kDefaultTimeoutSeconds;
};

void usage()
{
    std::fprintf(stderr, "usage: play_bench --magnet URI [--seek FRACTION] [--timeout SECONDS]\n");
}

Options parseOptions(const QStringList &args)
{
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw Failure(arg.toStdString() + " needs a value");
            return args.at(++i);
        };
        bool ok = true;
        if (arg == u"--magnet")
            options.magnet = value();
        else if (arg == u"--seek")
            options.seek = value().toDouble(&ok);
        else if (arg == u"--timeout")
            options.timeoutSeconds = value().toInt(&ok);
        else
            throw Failure("unknown argument " + arg.toStdString());
        if (!ok)
            throw Failure("bad value for " + arg.toStdString());
    }
    if (options.magnet.isEmpty())
        throw Failure("--magnet is required");
    if (options.seek && (*options.seek < 0 || *options.seek >= 1))
        throw Failure("--seek takes a fraction from 0 to below 1");
    return options;
}

class Bench
{
public:
    Bench(const Options &options, const QString &dir) : m_options(options), m_library(dir + "/history.json")
    {
        m_settings.setCachePath(dir + "/cache");
        m_coordinator.setEngine(&m_engine);
        m_coordinator.setSettings(&m_settings);
        m_deadline = QDeadlineTimer(std::chrono::seconds(options.timeoutSeconds));
    }

    ~Bench()
    {
        stopReadyWatch();
        m_coordinator.endStream();
        m_coordinator.player()->stop();
        for (const auto &entry : m_engine.entries())
            m_engine.stop(entry.id);
    }

    void run()
    {
        const auto info = TorrentMetadata::parseMagnet(m_options.magnet);
        if (!info)
            throw Failure("not a usable magnet link");
        TorrentResult result;
        result.id = info->infoHash;
        result.title = info->name.isEmpty() ? info->infoHash : info->name;
        result.infoHash = info->infoHash;
        result.magnet = QUrl(m_options.magnet);

        VideoPlayerManager &player = *m_coordinator.player();
        bool firstFrame = false;
        QObject::connect(&player, &VideoPlayerManager::isStartPendingChanged, [&] {
            if (player.hasItem() && !player.isStartPending())
                firstFrame = true;
        });
        QObject::connect(&m_coordinator, &PlaybackCoordinator::streamChanged, [&] {
            const auto &stream = m_coordinator.stream();
            if (!stream || stream->stage == m_lastStage)
                return;
            m_lastStage = stream->stage;
            figure(("stage_" + StreamStages::name(stream->stage).toStdString() + "_s").c_str(), seconds());
        });

        std::optional<double> loadedAt;
        QObject::connect(&player, &VideoPlayerManager::currentURLChanged, [&] {
            if (player.hasItem() && !loadedAt)
                loadedAt = seconds();
        });

        m_clock.start();
        m_coordinator.playFromSearchResult({.result = result, .skipVariants = true, .ignoreZeroSeeders = true});
        watchReadiness(m_engine.session(info->infoHash.toLower()));
        waitFor([&] { return firstFrame; }, "no first frame");
        const double clickToFrame = seconds();
        stopReadyWatch();
        if (m_readyAt >= 0 && loadedAt) {
            figure("engine_ready_s", m_readyAt);
            figure("player_load_s", *loadedAt);
            figure("ready_to_load_s", *loadedAt - m_readyAt);
        }
        figure("click_to_frame_s", clickToFrame);

        if (m_options.seek) {
            waitFor([&] { return player.duration() > 0; }, "no duration");
            const double target = *m_options.seek * player.duration();
            QElapsedTimer seekClock;
            seekClock.start();
            player.seek(target);
            // Landed once mpv plays again at the target (its restart).
            bool landed = false;
            QObject::connect(&player, &VideoPlayerManager::isSeekingChanged, [&] {
                if (!player.isSeeking())
                    landed = true;
            });
            waitFor([&] { return landed; }, "the seek did not reach its frame");
            figure("seek_to_frame_s", double(seekClock.nsecsElapsed()) / 1e9);
        }
    }

private:
    double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }

    // The moment the session itself is ready, seen from a thread of its own
    // (a snapshot is one blocking hop onto the session's thread).
    void watchReadiness(std::shared_ptr<TorrentSession> session)
    {
        if (!session)
            return;
        m_readyWatch = std::thread([this, session] {
            while (!m_stopWatch.load()) {
                if (session->snapshot().streamReady) {
                    m_readyAt = seconds();
                    return;
                }
                std::this_thread::sleep_for(kReadyLookInterval);
            }
        });
    }

    void stopReadyWatch()
    {
        m_stopWatch = true;
        if (m_readyWatch.joinable())
            m_readyWatch.join();
    }

    template <typename Pred>
    void waitFor(Pred done, const char *what)
    {
        while (!done()) {
            if (const auto &stream = m_coordinator.stream(); stream && stream->failure)
                throw Failure(stream->failure->message().toStdString());
            if (!m_coordinator.player()->error().isEmpty())
                throw Failure(m_coordinator.player()->error().toStdString());
            if (m_deadline.hasExpired())
                throw Failure(std::string("timed out: ") + what);
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        }
    }

    Options m_options;
    SettingsStore m_settings;
    CacheManager m_cache{&m_settings};
    TorrentEngine m_engine{&m_settings, &m_cache};
    LibraryStore m_library;
    PlaybackCoordinator m_coordinator{&m_library, VideoPlayerManager::Output::Headless};
    QElapsedTimer m_clock;
    QDeadlineTimer m_deadline;
    std::optional<StreamStage> m_lastStage;
    std::thread m_readyWatch;
    std::atomic_bool m_stopWatch = false;
    std::atomic<double> m_readyAt = -1;
};

} // namespace

int main(int argc, char **argv)
{
    return runHeadlessBench(argc, argv, usage, [](const QStringList &args) {
        const Options options = parseOptions(args);
        const WorkFolder folder({}, QStringLiteral("play-bench"));
        Bench bench(options, folder.path());
        bench.run();
    });
}
