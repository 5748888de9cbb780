#pragma once

// The state of the current torrent stream as the player's views bind to it:
// one object whose properties follow the published StreamState, with the
// texts the views show already made.

#include "playback/stream_types.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace varmel {

class StreamStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the stream flow.")
    // false while no torrent stream is active; every other property then
    // reads as empty.
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(int stage READ stage NOTIFY changed)
    Q_PROPERTY(QString stageName READ stageName NOTIFY changed)
    // Set up, not playing yet, not failed: the overlay shows its card.
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(int peers READ peers NOTIFY changed)
    Q_PROPERTY(double down READ down NOTIFY changed)
    Q_PROPERTY(double up READ up NOTIFY changed)
    Q_PROPERTY(qint64 uploaded READ uploaded NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(bool offersRetry READ offersRetry NOTIFY changed)
    Q_PROPERTY(varmel::StreamStatus::Panel panel READ panel NOTIFY changed)
    Q_PROPERTY(QString stageText READ stageText NOTIFY changed)
    // The mini player's stage line while starting; empty otherwise.
    Q_PROPERTY(QString miniStageText READ miniStageText NOTIFY changed)
    Q_PROPERTY(int litDots READ litDots NOTIFY changed)
    Q_PROPERTY(QString swarmLine READ swarmLine NOTIFY changed)
    Q_PROPERTY(bool showsActivity READ showsActivity NOTIFY changed)
    Q_PROPERTY(QString activityLine READ activityLine NOTIFY changed)

public:
    // Which card the stream overlay shows.
    enum Panel { NoPanel, FailurePanel, ChooserPanel, ProgressPanel };
    Q_ENUM(Panel)

    using QObject::QObject;

    const std::optional<StreamState> &state() const { return m_state; }
    void setState(const std::optional<StreamState> &state);

    bool active() const { return m_state.has_value(); }
    // The texts as shown, cut: a torrent's name, an engine's or a peer's error.
    QString title() const;
    int stage() const { return m_state ? m_state->stageRaw() : 0; }
    QString stageName() const { return m_state ? m_state->stageName() : QString(); }
    bool starting() const;
    double progress() const { return m_state ? m_state->progress : 0; }
    int peers() const { return m_state ? m_state->peers : 0; }
    double down() const { return m_state ? m_state->down : 0; }
    double up() const { return m_state ? m_state->up : 0; }
    qint64 uploaded() const { return m_state ? m_state->uploaded : 0; }
    QString notice() const;
    bool failed() const { return m_state && m_state->failed(); }
    QString failureMessage() const;
    bool offersRetry() const;
    Panel panel() const;
    QString stageText() const;
    QString miniStageText() const;
    int litDots() const;
    QString swarmLine() const;
    bool showsActivity() const;
    QString activityLine() const;

signals:
    void changed();

private:
    std::optional<StreamState> m_state;
};

} // namespace varmel
