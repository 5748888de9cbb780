/*
 * Converts and names stream stages, failure kinds and row kinds for QML. It also supplies the cut,
 * shown forms of titles, names and messages, and the row key of a search result.
 */
#include "playback/stream_types.h"

#include "providers/shown_text.h"

namespace varmel {

std::optional<StreamStage> StreamStages::fromRaw(int raw)
{
    // The bounds are the first and last enumerators, so fromRaw(4) gives playing while fromRaw(5)
    // and fromRaw(-1) give nothing.
    if (raw < static_cast<int>(StreamStage::connecting) || raw > static_cast<int>(StreamStage::playing))
        return std::nullopt;
    return static_cast<StreamStage>(raw);
}

QString StreamStages::name(StreamStage stage)
{
    switch (stage) {
    case StreamStage::connecting: return QStringLiteral("connecting");
    case StreamStage::metadata: return QStringLiteral("metadata");
    case StreamStage::selecting: return QStringLiteral("selecting");
    case StreamStage::buffering: return QStringLiteral("buffering");
    case StreamStage::playing: return QStringLiteral("playing");
    }
    // Reached only for a value outside the enumerators, such as one cast from a stray int.
    return {};
}

QString StreamFailure::message() const
{
    switch (kind) {
    // Only these two kinds carry their own sentence; every other kind has a fixed one.
    case Kind::other:
    case Kind::disk:
        return text;
    case Kind::noMetadata:
        return QStringLiteral("Couldn't fetch the torrent's metadata within 60 seconds. It may have no active "
                              "peers, or trackers may be unreachable.");
    case Kind::noVideo:
        return QStringLiteral("No playable video file was found in this torrent.");
    case Kind::stalled:
        return QStringLiteral("The stream stalled and no peers are connected. The swarm may be dead.");
    case Kind::unsupported:
        return QStringLiteral("This video's format or codec isn't supported by the built-in player, and no "
                              "external player (mpv, VLC) was found. Install mpv (sudo apt install mpv) to play it.");
    }
    // A kind outside the enumerators falls back to whatever text the failure carries.
    return text;
}

QString StreamFailure::kindName() const
{
    switch (kind) {
    // Each name is spelled exactly like its enumerator, and QML compares against these strings.
    case Kind::other: return QStringLiteral("other");
    case Kind::disk: return QStringLiteral("disk");
    case Kind::noMetadata: return QStringLiteral("noMetadata");
    case Kind::noVideo: return QStringLiteral("noVideo");
    case Kind::stalled: return QStringLiteral("stalled");
    case Kind::unsupported: return QStringLiteral("unsupported");
    }
    return {};
}

QString RowState::kindName() const
{
    switch (kind) {
    // As with failures, the names match the enumerators, and a row without state reads "idle".
    case Kind::idle: return QStringLiteral("idle");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::starting: return QStringLiteral("starting");
    case Kind::playing: return QStringLiteral("playing");
    }
    return {};
}

QString NowPlaying::shownTitle() const
{
    return ShownText::cut(title);
}

QString StreamChoice::shownName() const
{
    return ShownText::cut(name);
}

QString StreamState::shownTitle() const
{
    return ShownText::cut(title);
}

QString StreamState::shownNotice() const
{
    return ShownText::cut(noticeText());
}

QString StreamState::shownFailureMessage() const
{
    return ShownText::cut(failureMessage());
}

QString RowState::shownMessage() const
{
    return ShownText::cut(message);
}

QString ZeroSeedPrompt::shownTitle() const
{
    return ShownText::cut(title());
}

QString ZeroSeedPrompt::shownQuality() const
{
    return ShownText::cut(qualityText());
}

QString SubtitleTrack::shownName() const
{
    return ShownText::cut(name);
}

QString rowKey(const TorrentResult &result)
{
    // Two results with the same info hash share one row key and therefore one row state.
    return result.infoHash ? *result.infoHash : result.id;
}

} // namespace varmel
