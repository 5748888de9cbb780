/*
 * Loads the selected subtitle track and works out which cue text is current for a playback time.
 * Every select or reset first cancels any load in flight by bumping a generation counter, then
 * clears the cues, the text and the error. A local file is read and parsed through runDetached; a
 * remote one is fetched and then parsed the same way. finishLoad publishes the cues only when its
 * generation still matches the current one. Playback time enters through follow, which skips all
 * work while the time stays inside the last steady span, and update, which rescans the cues. The
 * setters emit their signal only on a real change.
 */
#include "playback/subtitle_manager.h"

#include "engine/torrent_session.h"
#include "providers/shown_text.h"
#include "storage/detached_work.h"
#include "storage/net.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace varmel {

// Keeps any subtitle file the torrent session extracts within the size this manager agrees to
// read.
static_assert(SubtitleManager::kMaxFileBytes >= TorrentSession::kMaxExtractBytes,
              "a subtitle file the stream extracts must load");

namespace {

const QString kFailedPrefix = QStringLiteral("Subtitles failed: ");
const QString kNoCuesPrefix = QStringLiteral("No subtitle cues found in ");

// Only a regular file of bounded size is read, so a device, a FIFO or a huge
// file named by a track never stalls or exhausts the program.
std::optional<QByteArray> readLocalFile(const QString &path, QString *failure)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        *failure = UrlError(UrlError::Code::fileDoesNotExist).description();
        return std::nullopt;
    }
    if (info.size() > SubtitleManager::kMaxFileBytes) {
        *failure = UrlError(UrlError::Code::dataLengthExceedsMaximum).description();
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = file.errorString();
        return std::nullopt;
    }
    // Reading one byte past the limit catches a file that grew after the size check above.
    QByteArray bytes = file.read(SubtitleManager::kMaxFileBytes + 1);
    if (bytes.size() > SubtitleManager::kMaxFileBytes) {
        *failure = UrlError(UrlError::Code::dataLengthExceedsMaximum).description();
        return std::nullopt;
    }
    if (file.error() != QFileDevice::NoError) {
        *failure = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

} // namespace

SubtitleManager::SubtitleManager(QObject *parent)
    : QObject(parent)
{
}

SubtitleManager::~SubtitleManager() = default;

int SubtitleManager::selectedIndex() const
{
    // Lookup compares both name and URL, so a selection missing from the list gives -1.
    return m_selected ? int(m_tracks.tracks().indexOf(*m_selected)) : -1;
}

QString SubtitleManager::selectedName() const
{
    return m_selected ? ShownText::cut(m_selected->name) : QString();
}

void SubtitleManager::reset(const QList<SubtitleTrack> &tracks)
{
    // Cancelling first keeps a load in flight from publishing into the new track list.
    cancelLoad();
    m_tracks.setTracks(tracks);
    setSelected(std::nullopt);
    m_cues.clear();
    // An empty span, since no time is both at least 0 and below 0, so the next follow always
    // rescans.
    m_steady = {0, 0};
    setCurrentText(std::nullopt);
    setError(std::nullopt);
}

void SubtitleManager::select(const std::optional<SubtitleTrack> &track)
{
    cancelLoad();
    setSelected(track);
    m_cues.clear();
    m_steady = {0, 0};
    setCurrentText(std::nullopt);
    setError(std::nullopt);
    // With no track this simply leaves the subtitles off.
    if (track)
        startLoad(*track);
}

void SubtitleManager::selectIndex(int index)
{
    // Any other out-of-range index is ignored.
    if (index == -1)
        select(std::nullopt);
    else if (index >= 0 && index < m_tracks.tracks().size())
        select(m_tracks.tracks().at(index));
}

void SubtitleManager::addLocal(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    const SubtitleTrack track{url.fileName(), url};
    // A duplicate with the same name and URL is not added again, but it is still selected.
    if (!m_tracks.tracks().contains(track))
        m_tracks.append(track);
    select(track);
}

void SubtitleManager::appendTrack(const SubtitleTrack &track)
{
    m_tracks.append(track);
    // The selected track's row may just have appeared.
    if (m_selected)
        emit selectedChanged();
}

void SubtitleManager::update(double time)
{
    std::optional<QString> candidate;
    // Both ends are inclusive, and with overlapping cues the first in list order wins.
    for (const SubtitleCue &cue : std::as_const(m_cues)) {
        if (cue.start <= time && time <= cue.end) {
            candidate = cue.text;
            break;
        }
    }
    m_steady = steadySpan(m_cues, time);
    setCurrentText(candidate);
}

void SubtitleManager::follow(double time)
{
    // The span is half-open: `from` belongs to it and `until` does not.
    if (time >= m_steady.from && time < m_steady.until)
        return;
    update(time);
}

SubtitleManager::SteadySpan SubtitleManager::steadySpan(const QList<SubtitleCue> &cues, double time)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // A NaN or infinite time gets an empty span, so follow rescans on every call.
    if (!std::isfinite(time))
        return {0, 0};
    // A cue is shown from its start through its end, so the text changes at
    // a start and just after an end.
    SteadySpan span{-kInfinity, kInfinity};
    // Example: with cues [1,2] and [5,6] at time 3, the start 1 and just-after-2 lie at or before
    // 3, giving `from` just after 2; 5 lies after 3, giving `until` 5. No text can change in
    // between. With no cues the span covers every time.
    for (const SubtitleCue &cue : cues) {
        const double afterEnd = std::nextafter(cue.end, kInfinity);
        for (const double change : {cue.start, afterEnd}) {
            if (change <= time)
                span.from = std::max(span.from, change);
            else
                span.until = std::min(span.until, change);
        }
    }
    return span;
}

void SubtitleManager::cancelLoad()
{
    // Any load started earlier now holds a stale generation, and its result is dropped.
    ++m_loadGeneration;
    setLoading(false);
}

void SubtitleManager::startLoad(const SubtitleTrack &track)
{
    const quint64 generation = m_loadGeneration;
    setLoading(true);
    if (track.url.isLocalFile()) {
        const QString path = track.url.toLocalFile();
        const QUrl url = track.url;
        // The first lambda reads and parses and returns a LoadResult; the second hands that
        // result, with the captured generation, to finishLoad.
        runDetached(
            this,
            [path, url] {
                LoadResult result;
                QString failure;
                if (const std::optional<QByteArray> bytes = readLocalFile(path, &failure))
                    result.cues = SubtitleReaders::parseFile(url, SubtitleReaders::decode(*bytes));
                else
                    result.failure = failure;
                return result;
            },
            [this, track, generation](LoadResult result) { finishLoad(track, generation, std::move(result)); });
        return;
    }
    fetchRemote(track, generation);
}

QCoro::Task<> SubtitleManager::fetchRemote(SubtitleTrack track, quint64 generation)
{
    // After the await, the manager may be destroyed or a newer load may have started; this guard
    // and the generation check cover both cases.
    QPointer<SubtitleManager> self(this);
    QByteArray bytes;
    std::optional<QString> failure;
    try {
        bytes = co_await fetchData(track.url, kFetchTimeout, kMaxFileBytes);
    } catch (const NetError &error) {
        failure = error.description();
    } catch (const UrlError &error) {
        failure = error.description();
    }
    // The result is dropped silently; cancelLoad has already cleared the loading flag.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (failure) {
        finishLoad(track, generation, LoadResult{failure, {}});
        co_return;
    }
    // Parsing gets its own runDetached step, and finishLoad checks the generation again there.
    parseDetached(std::move(track), std::move(bytes), generation);
}

void SubtitleManager::parseDetached(SubtitleTrack track, QByteArray bytes, quint64 generation)
{
    const QUrl url = track.url;
    runDetached(
        this,
        [url, bytes = std::move(bytes)] {
            return LoadResult{std::nullopt, SubtitleReaders::parseFile(url, SubtitleReaders::decode(bytes))};
        },
        [this, track = std::move(track), generation](LoadResult result) {
            finishLoad(track, generation, std::move(result));
        });
}

void SubtitleManager::finishLoad(const SubtitleTrack &track, quint64 generation, LoadResult result)
{
    // A superseded load publishes nothing, its failure included.
    if (generation != m_loadGeneration)
        return;
    setLoading(false);
    // The failure may quote an address and the name is the file's own: both
    // reach the menu cut.
    if (result.failure) {
        setError(ShownText::cut(kFailedPrefix + *result.failure));
    } else {
        // An empty parse still replaces the cues, so the old cues vanish, and it is reported as an
        // error.
        if (result.cues.isEmpty())
            setError(ShownText::cut(kNoCuesPrefix + track.name));
        m_cues = std::move(result.cues);
        // The steady span was computed for the old cues, so it is emptied to force a rescan.
        m_steady = {0, 0};
    }
    // Emitted after failures as well as successes, but never for a superseded load.
    emit loadFinished();
}

void SubtitleManager::setSelected(const std::optional<SubtitleTrack> &track)
{
    // Comparison covers both fields, so reselecting the same track emits nothing.
    if (track == m_selected)
        return;
    m_selected = track;
    emit selectedChanged();
}

void SubtitleManager::setCurrentText(const std::optional<QString> &text)
{
    if (text == m_currentText)
        return;
    m_currentText = text;
    emit currentTextChanged();
}

void SubtitleManager::setError(const std::optional<QString> &error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

void SubtitleManager::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

} // namespace varmel
