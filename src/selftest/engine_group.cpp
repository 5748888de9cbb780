/*
 * Runs the engine group end to end against a seeder on loopback. It builds a three-file torrent,
 * starts a TestSeeder, points a TorrentSession at it, waits for metadata, then selects the main
 * video and its subtitle and waits until the stream is ready. It then asks LocalStreamServer for a
 * URL, fetches three byte ranges through QNetworkAccessManager as a player would, and compares
 * them with the generated movie bytes. EngineRun owns the seeder, session, temp folder and network
 * manager, and every check goes to the shared Report.
 */
#include "engine/local_stream_server.h"
#include "engine/torrent_session.h"
#include "playback/video_file_selector.h"
#include "selftest/groups.h"
#include "selftest/test_seeder.h"
#include "selftest/test_torrent.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <memory>
#include <optional>

namespace varmel::SelfTests {

namespace {

// Sizes below are multiples of or offsets into this 262144-byte piece. The movie is exactly 96
// pieces, so the sample and the subtitle both lie wholly in piece 96, the last one.
constexpr qint64 kPieceLength = 262144;
constexpr qint64 kMovieBytes = 25165824;
constexpr qint64 kSampleBytes = 200000;
constexpr char kSampleByte = 0x07;
constexpr char kSubtitleText[] = "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n";
// The movie and the last piece (sample and subtitle) may arrive; a fetch of
// more than this much beyond the movie means the selection was ignored.
constexpr qint64 kDownloadBound = kMovieBytes + 300000;
// This is piece 90 (90 × 262144). With kSeekEnd the range spans 300000 bytes and runs into piece
// 91, which begins at 23855104, far past the opening window requested first.
constexpr qint64 kSeekStart = 23592960;
constexpr qint64 kSeekEnd = 23892959;
constexpr qint64 kSuffixBytes = 1000;
// Matches the first range request, bytes=0-99999, which lies inside piece 0.
constexpr qint64 kOpeningBytes = 100000;

// At kPollInterval these allow about 10 s for metadata, 15 s for readiness and 10 s for
// completion, each inside the 60 s kEngineStepLimit.
constexpr int kMetadataPolls = 100;
constexpr int kReadyPolls = 150;
constexpr int kCompletePolls = 100;
constexpr std::chrono::milliseconds kPollInterval{100};
// Used as the transfer timeout, so a GET that moves no data for 30 s is aborted and ends with an
// error.
constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// Prefix of the per-run cache folder under the temp path; a UUID follows so that each run gets its
// own folder.
const QString kFolderPrefix = QStringLiteral("varmel-selftest-");

struct GetAnswer
{
    QByteArray body;
    int status = 0; // 0 for an answer that is not HTTP
};

// One GET of the stream, as a player sends it.
QCoro::Task<std::optional<GetAnswer>> get(QNetworkAccessManager &network, QUrl url, QString range)
{
    // Sends the request and waits for the reply to finish. An HTTP error status still yields an
    // answer with its body; only a failure with no HTTP status at all, such as a refused
    // connection or a timeout, gives nullopt.
    QNetworkRequest request(url);
    request.setTransferTimeout(int(kRequestTimeout.count()));
    if (!range.isEmpty())
        request.setRawHeader("Range", range.toLatin1());
    // The reply is deleted when the coroutine returns, after its body has been read.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        co_return std::nullopt;
    co_return GetAnswer{reply->readAll(), status.isValid() ? status.toInt() : 0};
}

// Detail text for a range check, e.g. "code 206, 100000 bytes".
QString sizeDetail(const GetAnswer &answer)
{
    return QStringLiteral("code ") + QString::number(answer.status) + QStringLiteral(", ")
        + QString::number(answer.body.size()) + QStringLiteral(" bytes");
}

// What the group holds; every way out goes through finish(), which stops the
// session before its folder is removed.
class EngineRun
{
public:
    explicit EngineRun(Report &report) : m_report(report) {}
    // Runs on every exit from run(), including the early returns, so a failed step still stops the
    // session and seeder and removes the folder.
    ~EngineRun() { finish(); }

    QCoro::Task<> run();

private:
    // Sleeps and re-reads the session until `done` holds or `polls` sleeps pass; the caller must
    // test the returned snapshot itself.
    QCoro::Task<SessionSnapshot> pollUntil(int polls, SessionSnapshot last, bool (*done)(const SessionSnapshot &));
    QCoro::Task<> rangeCheck(const QUrl &url, const QString &range, const QByteArray &expected,
                             const QString &failName, const QString &name, bool withDetail);
    void stopSession();
    void finish();

    Report &m_report;
    // The generated movie content, kept so that served ranges can be compared byte for byte.
    QByteArray m_movie;
    std::unique_ptr<TestSeeder> m_seeder;
    QString m_folder;
    // Shared because the stream server is handed the session too. stopSession resets it, which
    // makes a second stop a no-op.
    std::shared_ptr<TorrentSession> m_session;
    QNetworkAccessManager m_network;
};

QCoro::Task<SessionSnapshot> EngineRun::pollUntil(int polls, SessionSnapshot last,
                                                  bool (*done)(const SessionSnapshot &))
{
    // `done` is tested before the first sleep, so a snapshot that already satisfies it returns at
    // once. With kReadyPolls of 150 the loop sleeps at most 150 times, about 15 s.
    for (int poll = 0; poll < polls && !done(last); ++poll) {
        co_await QCoro::sleepFor(kPollInterval);
        last = m_session->snapshot();
    }
    co_return last;
}

QCoro::Task<> EngineRun::rangeCheck(const QUrl &url, const QString &range, const QByteArray &expected,
                                    const QString &failName, const QString &name, bool withDetail)
{
    // The step carries failName, the same name used below when the request gets no answer at all.
    m_report.step(failName, kEngineStepLimit);
    const std::optional<GetAnswer> answer = co_await get(m_network, url, range);
    if (!answer) {
        m_report.check(false, failName);
        co_return;
    }
    // Only a 206 whose body equals the expected slice byte for byte passes. A 200 with the whole
    // file fails even if it starts with the right bytes.
    m_report.check(answer->status == 206 && answer->body == expected, name,
                   withDetail ? sizeDetail(*answer) : QString());
}

QCoro::Task<> EngineRun::run()
{
    m_report.step(QStringLiteral("Seeder started"), kEngineStepLimit);
    m_movie = lcgBytes(kMovieBytes);
    const QByteArray subtitle(kSubtitleText);
    // Files are listed movie, sample, subtitle, and the checks below rely on that order: index 0
    // for the movie and index 2 for the subtitle.
    const TestTorrent torrent = TestTorrent::make(QStringLiteral("TestFilm"),
                                                  {{QStringLiteral("TestFilm/movie.mp4"), m_movie},
                                                   {QStringLiteral("TestFilm/Sample/sample.mp4"),
                                                    QByteArray(kSampleBytes, kSampleByte)},
                                                   {QStringLiteral("TestFilm/movie.en.srt"), subtitle}},
                                                  kPieceLength);
    m_seeder = std::make_unique<TestSeeder>(torrent);
    // No port means the seeder could not listen. Nothing else has been created yet, so returning
    // is enough.
    const std::optional<quint16> port = m_seeder->start();
    if (!port) {
        m_report.check(false, QStringLiteral("Seeder started"));
        co_return;
    }

    m_folder = QDir(QDir::tempPath()).filePath(kFolderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Besides finish(), the folder is also registered with the report for removal on exit.
    m_report.removeOnExit(m_folder);
    // The session starts with only the info hash, so its metadata must come from the seeder, the
    // single peer added next.
    m_session = std::make_shared<TorrentSession>(torrent.infoHash, QStringList(), QString(), m_folder, std::nullopt);
    m_session->start();
    m_session->addPeers({PeerAddr{QStringLiteral("127.0.0.1"), *port}});

    const QString metadataName = QStringLiteral("Engine: metadata fetched from peer (ut_metadata, hash verified)");
    m_report.step(metadataName, kEngineStepLimit);
    SessionSnapshot snapshot = co_await pollUntil(kMetadataPolls, m_session->snapshot(),
                                                  [](const SessionSnapshot &s) { return s.hasMetadata; });
    const QString filesDetail = QString::number(snapshot.files.size()) + QStringLiteral(" files");
    if (!snapshot.hasMetadata) {
        m_report.check(false, metadataName, filesDetail);
        co_return;
    }
    // Reached only with metadata. Three files are expected, matching the torrent built above.
    m_report.check(snapshot.files.size() == 3, metadataName, filesDetail);

    // The selector must pick index 0 alone, the movie, and not the sample under Sample/.
    m_report.check(VideoFileSelector::select(snapshot.files) == VideoFileSelector::Outcome::single(0),
                   QStringLiteral("Engine: auto-selected main video in fetched torrent"));
    // Selects the movie plus whatever subtitles are found in the file list. The sample stays
    // unselected, which the download bound checks next.
    m_session->select(0, VideoFileSelector::subtitles(snapshot.files));

    const QString readyName = QStringLiteral("Engine: opening window + tail pieces verified; ready to play");
    m_report.step(readyName, kEngineStepLimit);
    snapshot = co_await pollUntil(kReadyPolls, snapshot, [](const SessionSnapshot &s) { return s.streamReady; });
    m_report.check(snapshot.streamReady, readyName);
    m_report.check(snapshot.downloaded < kDownloadBound, QStringLiteral("Engine: sample file never requested"),
                   QString::number(snapshot.downloaded) + QStringLiteral(" bytes"));

    m_report.step(QStringLiteral("Stream server URL"), kEngineStepLimit);
    // Registers this session's file 0 with the shared server; stopSession unregisters it.
    const std::optional<QUrl> url = co_await LocalStreamServer::shared().url(m_session, 0, QStringLiteral("movie.mp4"));
    if (!url) {
        m_report.check(false, QStringLiteral("Stream server URL"));
        co_return;
    }
    m_report.check(url->host() == QStringLiteral("127.0.0.1"), QStringLiteral("Stream URL is loopback-only"));

    // The ranges run in this order: the opening window, a seek to piece 90, and a suffix probe of
    // the last 1000 bytes, which lie in piece 95.
    co_await rangeCheck(*url, QStringLiteral("bytes=0-99999"), m_movie.first(kOpeningBytes),
                        QStringLiteral("Server: range from start"),
                        QStringLiteral("Server: range from start → 206 with correct bytes"), true);
    co_await rangeCheck(*url,
                        QStringLiteral("bytes=") + QString::number(kSeekStart) + QLatin1Char('-')
                            + QString::number(kSeekEnd),
                        m_movie.sliced(kSeekStart, kSeekEnd - kSeekStart + 1), QStringLiteral("Server: seek"),
                        QStringLiteral("Server: seek far ahead → pieces reprioritised and served correctly"), true);
    co_await rangeCheck(*url, QStringLiteral("bytes=-") + QString::number(kSuffixBytes), m_movie.last(kSuffixBytes),
                        QStringLiteral("Server: suffix range"), QStringLiteral("Server: suffix range (tail/moov probe)"),
                        false);

    const QString subtitleName = QStringLiteral("Engine: subtitle file downloaded fully and extracted for the player");
    m_report.step(subtitleName, kEngineStepLimit);
    // The wait gives the subtitle time to arrive. Its snapshot is not checked; the extract and
    // byte comparison below decide the result.
    snapshot = co_await pollUntil(kCompletePolls, m_session->snapshot(),
                                  [](const SessionSnapshot &s) { return s.complete; });
    const QString extracted = QDir(m_folder).filePath(QStringLiteral("subs/movie.en.srt"));
    // Index 2 is the subtitle. It is written under subs/ in the cache folder and must read back
    // exactly as the original text.
    bool subtitleOk = m_session->extract(2, extracted);
    if (subtitleOk) {
        QFile file(extracted);
        subtitleOk = file.open(QIODevice::ReadOnly) && file.readAll() == subtitle;
    }
    m_report.check(subtitleOk, subtitleName);
    // Checked before cancelling, so the next check shows that stopping removed the folder and not
    // anything earlier.
    m_report.check(QFileInfo::exists(m_folder), QStringLiteral("Cache exists while streaming"));

    m_report.step(QStringLiteral("Cancel: session stopped and cache cleaned"), kEngineStepLimit);
    // Calls stopSession rather than finish(), so the check after it sees the effect of stop(true)
    // alone; the seeder keeps running until the destructor.
    stopSession();
    m_report.check(!QFileInfo::exists(m_folder), QStringLiteral("Cancel: session stopped and cache cleaned"));
}

void EngineRun::stopSession()
{
    // Guards repeat calls: finish() runs again from the destructor after run() has already stopped
    // the session.
    if (!m_session)
        return;
    m_session->stop(true);
    LocalStreamServer::shared().unregister(*m_session);
    m_session.reset();
}

void EngineRun::finish()
{
    stopSession();
    // The seeder and folder are empty if run() returned before creating them, so each is tested
    // first.
    if (m_seeder)
        m_seeder->stop();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

} // namespace

// EngineRun lives in this coroutine's frame, so its destructor cleans up when run() ends by any
// path.
QCoro::Task<> engineEndToEnd(Report &report)
{
    EngineRun run(report);
    co_await run.run();
}

} // namespace varmel::SelfTests
