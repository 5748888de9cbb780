#pragma once

#include "playback/stream_types.h"
#include "playback/subtitle_readers.h"
#include "playback/subtitle_track_model.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace varmel {

// The subtitle tracks offered for what is playing, the loaded cues of the
// selected one and the text under the playhead. Files are read, fetched and
// parsed off the GUI thread; a newer selection or reset drops an older load's
// result, whatever it was.
class SubtitleManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by PlaybackCoordinator")
    Q_PROPERTY(varmel::SubtitleTrackModel *tracks READ trackModel CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectedChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectedChanged)
    Q_PROPERTY(QString currentText READ currentTextOrEmpty NOTIFY currentTextChanged)
    Q_PROPERTY(bool hasCurrentText READ hasCurrentText NOTIFY currentTextChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)

public:
    // Larger files are refused: real subtitle files are far below this. As
    // large as the largest subtitle file a stream extracts, so every file
    // the stream writes into the cache loads.
    static constexpr qint64 kMaxFileBytes = 33'554'431;
    static constexpr std::chrono::seconds kFetchTimeout{20};

    explicit SubtitleManager(QObject *parent = nullptr);
    ~SubtitleManager() override;

    const QList<SubtitleTrack> &tracks() const { return m_tracks.tracks(); }
    const std::optional<SubtitleTrack> &selected() const { return m_selected; }
    const std::optional<QString> &currentText() const { return m_currentText; }
    const std::optional<QString> &error() const { return m_error; }
    const QList<SubtitleCue> &cues() const { return m_cues; }

    // Offers these tracks and turns subtitles off.
    void reset(const QList<SubtitleTrack> &tracks);
    // Chooses a track (none = off) and loads it.
    void select(const std::optional<SubtitleTrack> &track);
    // Offers a file the user picked (file URLs only) and selects it.
    Q_INVOKABLE void addLocal(const QUrl &url);
    // Publishes the text of the first cue covering `time` (seconds).
    void update(double time);
    // The same for the player's time at frame rate: the text changes on the
    // first frame past a cue's start or end, and between two changes this
    // is one comparison.
    void follow(double time);

    // The stretch of time around `time` in which no cue starts or ends, so
    // the published text stays what it is at `time`: from `from` (inclusive)
    // to `until` (exclusive).
    struct SteadySpan
    {
        double from;
        double until;
        friend bool operator==(const SteadySpan &, const SteadySpan &) = default;
    };
    static SteadySpan steadySpan(const QList<SubtitleCue> &cues, double time);
    // Adds an offered track without changing the selection (the torrent's
    // own subtitle files as they are extracted).
    void appendTrack(const SubtitleTrack &track);

    // The menu's choice: a row of `tracks`, or -1 for off. Other rows are
    // ignored.
    Q_INVOKABLE void selectIndex(int index);

    static QList<SubtitleCue> parse(QStringView text) { return SubtitleReaders::parseSubRip(text); }
    static QList<SubtitleCue> parseASS(QStringView text) { return SubtitleReaders::parseASS(text); }
    static std::optional<double> parseTime(QStringView text) { return SubtitleReaders::parseTime(text); }

    SubtitleTrackModel *trackModel() { return &m_tracks; }
    int selectedIndex() const;
    QString selectedName() const;
    bool hasSelection() const { return m_selected.has_value(); }
    QString currentTextOrEmpty() const { return m_currentText.value_or(QString()); }
    bool hasCurrentText() const { return m_currentText.has_value(); }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    bool isLoading() const { return m_loading; }

signals:
    void selectedChanged();
    void currentTextChanged();
    void errorChanged();
    void loadingChanged();
    // A load of the selected track has stored its cues or its error.
    void loadFinished();

private:
    struct LoadResult
    {
        std::optional<QString> failure; // "Subtitles failed: ..." detail
        QList<SubtitleCue> cues;
    };

    void cancelLoad();
    void startLoad(const SubtitleTrack &track);
    QCoro::Task<> fetchRemote(SubtitleTrack track, quint64 generation);
    void parseDetached(SubtitleTrack track, QByteArray bytes, quint64 generation);
    void finishLoad(const SubtitleTrack &track, quint64 generation, LoadResult result);

    void setSelected(const std::optional<SubtitleTrack> &track);
    void setCurrentText(const std::optional<QString> &text);
    void setError(const std::optional<QString> &error);
    void setLoading(bool loading);

    SubtitleTrackModel m_tracks;
    std::optional<SubtitleTrack> m_selected;
    std::optional<QString> m_currentText;
    std::optional<QString> m_error;
    QList<SubtitleCue> m_cues;
    // Where follow() can skip the cues; empty until update() runs on them.
    SteadySpan m_steady{0, 0};
    // The current load; a load whose number is no longer this publishes nothing.
    quint64 m_loadGeneration = 0;
    bool m_loading = false;
};

} // namespace varmel
