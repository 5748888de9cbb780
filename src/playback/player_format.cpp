/*
 * Turns the QVariant that QML holds for a stream into the texts and flags of the player screen.
 * Each stream function first converts the value with streamFrom. When the value is not a
 * StreamState, the function gives a neutral result: no panel, false, 0 or an empty string. The
 * wording itself comes from PlayerTexts and from Fmt.
 */
#include "playback/player_format.h"

#include "storage/fmt.h"

namespace varmel {

std::optional<StreamState> PlayerFormat::streamFrom(const QVariant &value)
{
    // The type must match exactly. A null QVariant, or one holding any other type, counts as no
    // stream.
    if (value.metaType() != QMetaType::fromType<StreamState>())
        return std::nullopt;
    return value.value<StreamState>();
}

QVariantList PlayerFormat::speeds()
{
    QVariantList all;
    // Each speed is boxed in a QVariant so that QML can read the list.
    for (double speed : PlayerTexts::speeds())
        all.append(speed);
    return all;
}

QString PlayerFormat::time(double seconds)
{
    return Fmt::time(seconds);
}

QString PlayerFormat::widestTime(double seconds)
{
    QString text = Fmt::time(seconds);
    for (QChar &c : text) {
        // Every digit becomes a zero and the separators stay: "1:23:45" becomes "0:00:00", which
        // has the width of any time in the same format.
        if (c.isDigit())
            c = QLatin1Char('0');
    }
    return text;
}

QString PlayerFormat::bytes(qint64 count)
{
    return Fmt::bytes(count);
}

int PlayerFormat::panel(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    if (!state)
        return NoPanel;
    switch (PlayerTexts::overlayPanel(*state)) {
    case PlayerTexts::OverlayPanel::failure: return FailurePanel;
    case PlayerTexts::OverlayPanel::chooser: return ChooserPanel;
    case PlayerTexts::OverlayPanel::progress: return ProgressPanel;
    // The none case falls out of the switch and returns NoPanel, just as a missing stream does.
    case PlayerTexts::OverlayPanel::none: break;
    }
    return NoPanel;
}

bool PlayerFormat::showsActivity(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    return state && PlayerTexts::showsActivity(*state);
}

bool PlayerFormat::offersRetry(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    // Retry is offered only when the state carries a failure and PlayerTexts allows retrying that
    // failure.
    return state && state->failure && PlayerTexts::offersRetry(*state->failure);
}

QString PlayerFormat::stageText(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    return state ? PlayerTexts::stageText(state->stage, state->progress) : QString();
}

int PlayerFormat::litDots(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    return state ? PlayerTexts::litDots(state->stage) : 0;
}

QString PlayerFormat::swarmLine(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    return state ? PlayerTexts::swarmLine(state->peers, state->down, state->up) : QString();
}

QString PlayerFormat::activityLine(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    return state ? PlayerTexts::activityLine(state->peers, state->down, state->up, state->uploaded) : QString();
}

QString PlayerFormat::notice(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    // A stream with no notice gives an empty string, the same as having no stream at all.
    return state ? state->notice.value_or(QString()) : QString();
}

QString PlayerFormat::failureText(const QVariant &stream)
{
    const std::optional<StreamState> state = streamFrom(stream);
    return state && state->failure ? state->failure->message() : QString();
}

} // namespace varmel
