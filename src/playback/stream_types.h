#pragma once

// The published records of playback: what the player shows, the state of a
// torrent stream and of its search-result row, the zero-seeder question and a
// subtitle file offered in the player. Plain values, readable from QML as
// gadgets.

#include "storage/records.h"

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace varmel {

// What the player shows.
struct NowPlaying
{
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key)
    Q_PROPERTY(QString title READ shownTitle)
    Q_PROPERTY(QUrl thumbnail READ thumbnailUrl)

public:
    QString key; // history key (a "pending|" key while a stream starts)
    QString title;
    std::optional<QUrl> thumbnail;

    QUrl thumbnailUrl() const { return thumbnail.value_or(QUrl()); }
    // The title as QML reads it, cut.
    QString shownTitle() const;
    friend bool operator==(const NowPlaying &, const NowPlaying &) = default;
};

// The step a stream has reached; the raw values are stable.
enum class StreamStage { connecting = 0, metadata = 1, selecting = 2, buffering = 3, playing = 4 };

namespace StreamStages {
// Nothing for a raw value outside 0 to 4.
std::optional<StreamStage> fromRaw(int raw);
// "connecting", "metadata", ...
QString name(StreamStage stage);
} // namespace StreamStages

// Why a stream stopped. `other` and `disk` carry their sentence.
struct StreamFailure
{
    Q_GADGET
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(QString kindName READ kindName)

public:
    enum class Kind { other, disk, noMetadata, noVideo, stalled, unsupported };

    Kind kind = Kind::other;
    QString text; // only for other and disk

    static StreamFailure other(const QString &text) { return {Kind::other, text}; }
    static StreamFailure disk(const QString &text) { return {Kind::disk, text}; }
    static StreamFailure noMetadata() { return {Kind::noMetadata, {}}; }
    static StreamFailure noVideo() { return {Kind::noVideo, {}}; }
    static StreamFailure stalled() { return {Kind::stalled, {}}; }
    static StreamFailure unsupported() { return {Kind::unsupported, {}}; }

    // The sentence shown to the user.
    QString message() const;
    QString kindName() const;

    friend bool operator==(const StreamFailure &, const StreamFailure &) = default;
};

// One file offered when the torrent holds several films of like size.
struct StreamChoice
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id)
    Q_PROPERTY(QString name READ shownName)
    Q_PROPERTY(qint64 size MEMBER size)

public:
    int id = 0;     // index in the torrent's file list
    QString name;   // path inside the torrent
    qint64 size = 0;

    // The path as QML reads it, cut.
    QString shownName() const;

    friend bool operator==(const StreamChoice &, const StreamChoice &) = default;
};

// The published state of the current torrent stream, replaced as a whole on
// every change. The file choices reach QML through the coordinator's
// `streamChoices` model.
struct StreamState
{
    Q_GADGET
    Q_PROPERTY(QString title READ shownTitle)
    Q_PROPERTY(int stage READ stageRaw)
    Q_PROPERTY(QString stageName READ stageName)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(int peers MEMBER peers)
    Q_PROPERTY(double down MEMBER down)
    Q_PROPERTY(double up MEMBER up)
    Q_PROPERTY(qint64 uploaded MEMBER uploaded)
    Q_PROPERTY(QString notice READ shownNotice)
    Q_PROPERTY(bool hasNotice READ hasNotice)
    Q_PROPERTY(bool failed READ failed)
    Q_PROPERTY(QString failureMessage READ shownFailureMessage)
    Q_PROPERTY(int choiceCount READ choiceCount)

public:
    QString title;
    StreamStage stage = StreamStage::connecting;
    double progress = 0; // 0 to 1
    int peers = 0;
    double down = 0; // bytes per second
    double up = 0;
    qint64 uploaded = 0;
    std::optional<QString> notice;
    std::optional<StreamFailure> failure;
    QList<StreamChoice> choices; // only while the user is asked to choose

    int stageRaw() const { return static_cast<int>(stage); }
    QString stageName() const { return StreamStages::name(stage); }
    QString noticeText() const { return notice.value_or(QString()); }
    bool hasNotice() const { return notice.has_value(); }
    bool failed() const { return failure.has_value(); }
    QString failureMessage() const { return failure ? failure->message() : QString(); }
    int choiceCount() const { return int(choices.size()); }
    // What QML reads, cut: a torrent's name, an engine's or a peer's error.
    QString shownTitle() const;
    QString shownNotice() const;
    QString shownFailureMessage() const;

    friend bool operator==(const StreamState &, const StreamState &) = default;
};

// The state of one search-result row, kept under the row key. QML reads
// `kindName` "idle" for a row without state.
struct RowState
{
    Q_GADGET
    Q_PROPERTY(QString kindName READ kindName)
    Q_PROPERTY(QString message READ shownMessage)
    Q_PROPERTY(bool idle READ idle)
    Q_PROPERTY(bool starting READ starting)
    Q_PROPERTY(bool playing READ playing)
    Q_PROPERTY(bool failed READ failed)

public:
    enum class Kind { idle, failed, starting, playing };

    Kind kind = Kind::idle;
    QString message; // only for failed

    static RowState makeFailed(const QString &message) { return {Kind::failed, message}; }
    static RowState makeStarting() { return {Kind::starting, {}}; }
    static RowState makePlaying() { return {Kind::playing, {}}; }

    QString kindName() const;
    // The message as QML reads it, cut.
    QString shownMessage() const;
    bool idle() const { return kind == Kind::idle; }
    bool starting() const { return kind == Kind::starting; }
    bool playing() const { return kind == Kind::playing; }
    bool failed() const { return kind == Kind::failed; }

    friend bool operator==(const RowState &, const RowState &) = default;
};

// The pending question whether to stream a result that reports no seeders.
// A new id per prompt, so two prompts in a row are two questions.
struct ZeroSeedPrompt
{
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString title READ shownTitle)
    Q_PROPERTY(QString quality READ shownQuality)

public:
    QUuid id;
    TorrentResult result; // the variant already picked
    std::optional<QString> quality; // as the caller asked, passed on unchanged

    QString idText() const { return id.toString(QUuid::WithoutBraces); }
    QString title() const { return result.title; }
    QString qualityText() const { return quality.value_or(QString()); }
    // What QML reads, cut: an index's title and quality.
    QString shownTitle() const;
    QString shownQuality() const;

    friend bool operator==(const ZeroSeedPrompt &, const ZeroSeedPrompt &) = default;
};

// One subtitle file offered in the player. Identity in lists is the URL;
// equality and hashing take both fields.
struct SubtitleTrack
{
    Q_GADGET
    Q_PROPERTY(QString name READ shownName)
    Q_PROPERTY(QUrl url MEMBER url)

public:
    QString name;
    QUrl url;

    // The name as QML reads it, cut.
    QString shownName() const;

    friend bool operator==(const SubtitleTrack &, const SubtitleTrack &) = default;
};

inline size_t qHash(const SubtitleTrack &track, size_t seed = 0) noexcept
{
    return qHashMulti(seed, track.name, track.url);
}

// How a search result is to be streamed. A plain click is the result alone:
// its preferred quality variant, asking first when it reports no seeders.
struct StreamRequest
{
    TorrentResult result{};
    // The quality the user picked from the result's variants; passed on
    // unchanged to the zero-seeder question.
    std::optional<QString> quality{};
    // Stream this very result, not a variant of it (a replay, a retry).
    bool skipVariants = false;
    // Stream without the zero-seeder question (it was answered, or the
    // stream played before).
    bool ignoreZeroSeeders = false;
};

// The row key of a search result: its info hash as given, else its id.
QString rowKey(const TorrentResult &result);

} // namespace varmel

Q_DECLARE_METATYPE(varmel::NowPlaying)
Q_DECLARE_METATYPE(varmel::StreamFailure)
Q_DECLARE_METATYPE(varmel::StreamChoice)
Q_DECLARE_METATYPE(varmel::StreamState)
Q_DECLARE_METATYPE(varmel::RowState)
Q_DECLARE_METATYPE(varmel::ZeroSeedPrompt)
Q_DECLARE_METATYPE(varmel::SubtitleTrack)
