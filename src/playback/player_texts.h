#pragma once

#include "playback/stream_types.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

#include <chrono>
#include <optional>

namespace varmel {

// What the player screen, the stream overlay and the mini player show and
// when: texts, labels and which layers are present. Pure, so the views only
// bind to them and tests read them as tables.
namespace PlayerTexts {

// The skip buttons and arrow keys move this far.
inline constexpr double kSkipSeconds = 10.0;
// One arrow-key step of the volume.
inline constexpr float kVolumeStep = 0.1f;
// The chrome hides this long after the last pointer movement.
inline constexpr std::chrono::milliseconds kChromeHideDelay{3000};

// The speed menu's rates, in menu order.
const QList<double> &speeds();

// Speed menu label: the rate with "%g", then "x" ("1x", "1.5x", "0.75x").
QString rateLabel(double rate);
// Speed menu item: the speed with at least one fractional digit, then "x"
// ("1.0x", "0.75x"). The menus mark the current item beside its text.
QString speedItem(double speed);

// The stage line of the overlay's progress panel ("Buffering 50%").
QString stageText(StreamStage stage, double progress);
// The mini player's stage line (no percentage, no ellipsis for buffering).
QString miniStageText(StreamStage stage);
// The mini player's status line.
QString miniStatus(const std::optional<StreamState> &stream, bool isBuffering, double currentTime,
                   double duration);

// A rate in bytes per second for people, "—" when below zero or not a
// finite 64-bit count.
QString rate(double bytesPerSecond);
// Sizes a label of changing figures (counts, rates, percentages): every
// number with at least kWidestWholeDigits whole digits, each digit a zero,
// the rest of the text as it is. Its width changes only when a unit or the
// number of decimals does, not with each new figure.
inline constexpr int kWidestWholeDigits = 3;
QString widestFigures(const QString &text);
// "3 peers · ↓ 1.2 MB/s · ↑ 34 KB/s"; one peer reads "1 peer".
QString swarmLine(int peers, double down, double up);
// The badge while playing: always "peers", plus the bytes uploaded.
QString activityLine(int peers, double down, double up, qint64 uploaded);

// Which card the stream overlay shows.
enum class OverlayPanel { none, failure, chooser, progress };
OverlayPanel overlayPanel(const StreamState &state);
// Whether the activity badge shows (playing without failure).
bool showsActivity(const StreamState &state);
// Retry is offered for failures a new attempt may cure.
bool offersRetry(const StreamFailure &failure);
// The overlay's stage dots lit for this stage (1 to 4).
int litDots(StreamStage stage);
// The stages that have a dot, in order.
inline constexpr int kStageDots = 4;

// The buffering spinner shows unless the overlay shows a start-up card.
bool showsBufferingIndicator(bool isBuffering, const std::optional<StreamState> &stream);
// A stream reports its failures in the overlay, never in the error panel.
bool showsErrorPanel(const QString &playerError, const std::optional<StreamState> &stream);
// The buffered share of the scrubber's bar, 0 to 1.
double bufferFraction(double bufferedTo, double duration);

} // namespace PlayerTexts

// PlayerTexts for the player's QML. What depends on the stream is read from
// the coordinator's StreamStatus.
class PlayerFormat : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList speeds READ speeds CONSTANT)
    Q_PROPERTY(int stageDots READ stageDots CONSTANT)
    Q_PROPERTY(double skipSeconds READ skipSeconds CONSTANT)
    Q_PROPERTY(double volumeStep READ volumeStep CONSTANT)

public:
    using QObject::QObject;

    static QVariantList speeds();
    static int stageDots() { return PlayerTexts::kStageDots; }
    static double skipSeconds() { return PlayerTexts::kSkipSeconds; }
    static double volumeStep() { return PlayerTexts::kVolumeStep; }

    Q_INVOKABLE static QString time(double seconds);
    // The time text with every digit a zero: sizes a label for its widest text.
    Q_INVOKABLE static QString widestTime(double seconds);
    Q_INVOKABLE static QString widestFigures(const QString &text) { return PlayerTexts::widestFigures(text); }
    // The mini player's line while it shows no times: the stream's stage
    // line or buffering; empty while the times show.
    Q_INVOKABLE static QString miniNote(const QString &streamStage, bool isBuffering);
    Q_INVOKABLE static QString rateLabel(double rate) { return PlayerTexts::rateLabel(rate); }
    Q_INVOKABLE static QString speedItem(double speed) { return PlayerTexts::speedItem(speed); }
    Q_INVOKABLE static QString bytes(qint64 count);
    Q_INVOKABLE static double bufferFraction(double bufferedTo, double duration)
    {
        return PlayerTexts::bufferFraction(bufferedTo, duration);
    }

    // The mini player's status line: the stream's stage line while a stream
    // starts (StreamStatus.miniStageText), else buffering or the times.
    Q_INVOKABLE static QString miniStatus(const QString &streamStage, bool isBuffering, double currentTime,
                                          double duration);
};

} // namespace varmel
