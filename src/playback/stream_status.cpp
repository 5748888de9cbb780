/*
 * Derives every property the player's views bind to from one optional StreamState. setState
 * replaces the state and signals `changed` only when it differs. Each getter reads as empty, zero
 * or false while no state is set. Texts come from PlayerTexts, and free texts are cut by ShownText
 * before they reach QML.
 */
#include "playback/stream_status.h"

#include "playback/player_texts.h"
#include "providers/shown_text.h"

namespace varmel {

void StreamStatus::setState(const std::optional<StreamState> &state)
{
    // The defaulted equality compares every field, so republishing an identical state does not
    // refresh the bindings.
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

bool StreamStatus::starting() const
{
    // A failed state is never starting, even when its stage is still before playing.
    return m_state && m_state->stage != StreamStage::playing && !m_state->failure;
}

bool StreamStatus::offersRetry() const
{
    return m_state && m_state->failure && PlayerTexts::offersRetry(*m_state->failure);
}

StreamStatus::Panel StreamStatus::panel() const
{
    if (!m_state)
        return NoPanel;
    // PlayerTexts picks the card; `none`, or any unlisted value, falls through to NoPanel.
    switch (PlayerTexts::overlayPanel(*m_state)) {
    case PlayerTexts::OverlayPanel::failure: return FailurePanel;
    case PlayerTexts::OverlayPanel::chooser: return ChooserPanel;
    case PlayerTexts::OverlayPanel::progress: return ProgressPanel;
    case PlayerTexts::OverlayPanel::none: break;
    }
    return NoPanel;
}

QString StreamStatus::title() const
{
    return m_state ? ShownText::cut(m_state->title) : QString();
}

QString StreamStatus::notice() const
{
    return m_state ? ShownText::cut(m_state->noticeText()) : QString();
}

QString StreamStatus::failureMessage() const
{
    return m_state ? ShownText::cut(m_state->failureMessage()) : QString();
}

QString StreamStatus::stageText() const
{
    return m_state ? PlayerTexts::stageText(m_state->stage, m_state->progress) : QString();
}

QString StreamStatus::miniStageText() const
{
    // `starting()` is only true with a state set, so dereferencing it here is sound.
    return starting() ? PlayerTexts::miniStageText(m_state->stage) : QString();
}

int StreamStatus::litDots() const
{
    return m_state ? PlayerTexts::litDots(m_state->stage) : 0;
}

QString StreamStatus::swarmLine() const
{
    return m_state ? PlayerTexts::swarmLine(m_state->peers, m_state->down, m_state->up) : QString();
}

bool StreamStatus::showsActivity() const
{
    return m_state && PlayerTexts::showsActivity(*m_state);
}

QString StreamStatus::activityLine() const
{
    return m_state ? PlayerTexts::activityLine(m_state->peers, m_state->down, m_state->up, m_state->uploaded)
                   : QString();
}

} // namespace varmel
