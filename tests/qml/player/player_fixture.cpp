/*
 * Backs the player screens' QML tests with a singleton Fixture, registered in Varmel.Test 1.0. It
 * owns a headless video player manager, a subtitle manager and a file-dialog folders object, and
 * writes clips, subtitle files and folders into its own directory. Its builders turn plain QML
 * maps and lists into a StreamStatus or a StreamChoiceModel parented to the fixture, so a test can
 * show any stream stage or failure without a real stream. The play and wait methods load a clip,
 * then block until the player starts or reaches a time.
 */
#include "player_fixture.h"

#include "playback/stream_status.h"

#include "playback/playback_coordinator.h"
#include "support/player_start.h"
#include "support/qml_test_setup.h"
#include "support/test_clips.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QQmlEngine>

namespace varmel::qmltest {

namespace {

// Any other kind, including empty text, gives no failure. Only other and disk use the text.
std::optional<StreamFailure> failureFrom(const QString &kind, const QString &text)
{
    if (kind == QLatin1String("other"))
        return StreamFailure::other(text);
    if (kind == QLatin1String("disk"))
        return StreamFailure::disk(text);
    if (kind == QLatin1String("noMetadata"))
        return StreamFailure::noMetadata();
    if (kind == QLatin1String("noVideo"))
        return StreamFailure::noVideo();
    if (kind == QLatin1String("stalled"))
        return StreamFailure::stalled();
    if (kind == QLatin1String("unsupported"))
        return StreamFailure::unsupported();
    return std::nullopt;
}

void install(QQmlEngine *)
{
    // The singleton is parented to the QML engine, so it lives as long as the engine does.
    qmlRegisterSingletonType<PlayerFixture>("Varmel.Test", 1, 0, "Fixture",
                                            [](QQmlEngine *engine, QJSEngine *) -> QObject * {
                                                return new PlayerFixture(engine);
                                            });
}

const Installer installer{&install};

} // namespace

PlayerFixture::PlayerFixture(QObject *parent)
    : QObject(parent)
    , m_player(new VideoPlayerManager(this, VideoPlayerManager::Output::Headless))
    , m_subtitles(new SubtitleManager(this))
    , m_folders(new FileDialogFolders(this))
{
}

QObject *PlayerFixture::streamState(const QVariantMap &fields)
{
    StreamState state;
    state.title = fields.value(QStringLiteral("title")).toString();
    // A raw stage value that is out of range falls back to connecting.
    state.stage = StreamStages::fromRaw(fields.value(QStringLiteral("stage")).toInt()).value_or(StreamStage::connecting);
    state.progress = fields.value(QStringLiteral("progress")).toDouble();
    state.peers = fields.value(QStringLiteral("peers")).toInt();
    state.down = fields.value(QStringLiteral("down")).toDouble();
    state.up = fields.value(QStringLiteral("up")).toDouble();
    state.uploaded = fields.value(QStringLiteral("uploaded")).toLongLong();
    // notice is set only when the key is present; otherwise it keeps its default.
    if (fields.contains(QStringLiteral("notice")))
        state.notice = fields.value(QStringLiteral("notice")).toString();
    state.failure = failureFrom(fields.value(QStringLiteral("failure")).toString(),
                                fields.value(QStringLiteral("failureText")).toString());
    const int choices = fields.value(QStringLiteral("choices")).toInt();
    // For example, choices = 2 gives rows "file 0" and "file 1", with ids 0 and 1 and size 0.
    for (int i = 0; i < choices; ++i)
        state.choices.append(StreamChoice{i, QStringLiteral("file %1").arg(i), 0});
    // Parented to the fixture, so it lives until the fixture is destroyed.
    auto *status = new StreamStatus(this);
    status->setState(state);
    return status;
}

QObject *PlayerFixture::choices(const QVariantList &rows)
{
    QList<StreamChoice> list;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        list.append(StreamChoice{map.value(QStringLiteral("id")).toInt(), map.value(QStringLiteral("name")).toString(),
                                 map.value(QStringLiteral("size")).toLongLong()});
    }
    auto *model = new StreamChoiceModel(this);
    model->setChoices(list);
    return model;
}

void PlayerFixture::offerSubtitles(const QStringList &names)
{
    QList<SubtitleTrack> tracks;
    for (const QString &name : names)
        tracks.append(SubtitleTrack{name, writeFile(name, QStringLiteral("1\n00:00:00,000 --> 00:10:00,000\n") + name)});
    m_subtitles->reset(tracks);
}

QUrl PlayerFixture::writeUnbrokenCue(const QString &name, int length)
{
    const QString run(length, QLatin1Char('W'));
    // The format is chosen by the file name. An ASS name gets an [Events] Dialogue line; anything
    // else gets an SRT cue. Both show the run of 'W's for 10 seconds.
    const QString text = SubtitleReaders::isASS(QUrl::fromLocalFile(name))
        ? QStringLiteral("[Events]\nDialogue: 0,0:00:00.00,0:00:10.00,Default,,0,0,0,,") + run + u'\n'
        : QStringLiteral("1\n00:00:00,000 --> 00:00:10,000\n") + run + u'\n';
    return writeFile(name, text);
}

void PlayerFixture::showSubtitlesAt(double seconds)
{
    m_subtitles->update(seconds);
}

QUrl PlayerFixture::writeFile(const QString &name, const QString &text)
{
    QFile file(m_dir.filePath(name));
    // An empty URL when the file cannot be opened for writing.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return QUrl::fromLocalFile(file.fileName());
}

QUrl PlayerFixture::makeFolder(const QString &path)
{
    const QString folder = m_dir.filePath(path);
    // An empty URL when the folder cannot be created.
    return QDir().mkpath(folder) ? QUrl::fromLocalFile(folder) : QUrl();
}

bool PlayerFixture::removeFolder(const QString &path)
{
    return QDir(m_dir.filePath(path)).removeRecursively();
}

QUrl PlayerFixture::clip(int seconds)
{
    const QString path = testClip(QDir(m_dir.path()), seconds);
    // An empty URL when testClip cannot make the clip.
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

bool PlayerFixture::playClip(int seconds, double startAt)
{
    const QUrl url = clip(seconds);
    // False when no clip could be made; nothing is loaded.
    if (url.isEmpty())
        return false;
    m_player->load(url, startAt);
    return waitForStart(m_player);
}

bool PlayerFixture::playClipWithAudio(int seconds, const QStringList &titles)
{
    const QString path = testClip(QDir(m_dir.path()), seconds, titles);
    if (path.isEmpty())
        return false;
    m_player->load(QUrl::fromLocalFile(path), 0);
    // Besides the start, waits up to 20 seconds for as many audio options as titles were given.
    return waitForStart(m_player)
        && test::waitUntil([&] { return m_player->audioOptions().size() == titles.size(); }, 20000);
}

bool PlayerFixture::waitForTime(double seconds, int timeoutMs)
{
    // True once the player's current time reaches seconds within timeoutMs.
    return test::waitUntil([&] { return m_player->currentTime() >= seconds; }, timeoutMs);
}

} // namespace varmel::qmltest
