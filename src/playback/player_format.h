/*
 * Exposes the PlayerTexts rules and the Fmt formatting to QML as one singleton made of static
 * functions and constant properties. Functions that depend on the stream take the value QML holds,
 * and streamFrom turns it into an optional StreamState before PlayerTexts decides; any value that
 * is not a StreamState is read as no stream. The remaining functions pass numbers and strings
 * straight through to PlayerTexts.
 */
#pragma once

#include "playback/player_texts.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQmlIntegration>

namespace varmel {

// PlayerTexts for the player's QML. Streams arrive as the coordinator
// publishes them: null, or a StreamState.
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
    // panel() returns one of these values as an int. NoPanel stands both for no stream and for a
    // stream whose overlay needs no panel.
    enum Panel { NoPanel, FailurePanel, ChooserPanel, ProgressPanel };
    Q_ENUM(Panel)

    using QObject::QObject;

    // The speeds from PlayerTexts, wrapped as a QVariantList that QML can read.
    static QVariantList speeds();
    // Read-only constants taken from PlayerTexts; they never notify a change.
    static int stageDots() { return PlayerTexts::kStageDots; }
    static double skipSeconds() { return PlayerTexts::kSkipSeconds; }
    static double volumeStep() { return PlayerTexts::kVolumeStep; }

    Q_INVOKABLE static QString time(double seconds);
    // The time text with every digit a zero: sizes a label for its widest text.
    Q_INVOKABLE static QString widestTime(double seconds);
    Q_INVOKABLE static QString rateLabel(double rate) { return PlayerTexts::rateLabel(rate); }
    Q_INVOKABLE static QString speedItem(double speed, double currentRate)
    {
        return PlayerTexts::speedItem(speed, currentRate);
    }
    Q_INVOKABLE static QString checkedItem(const QString &text, bool current)
    {
        return PlayerTexts::checkedItem(text, current);
    }
    Q_INVOKABLE static QString audioItem(const QString &name, bool current)
    {
        return PlayerTexts::audioItem(name, current);
    }
    Q_INVOKABLE static QString bytes(qint64 count);
    // The buffered share of the duration, computed by PlayerTexts.
    Q_INVOKABLE static double bufferFraction(double bufferedTo, double duration)
    {
        return PlayerTexts::bufferFraction(bufferedTo, duration);
    }

    // Stream-dependent, from the published value (null or StreamState).
    Q_INVOKABLE static bool hasStream(const QVariant &stream) { return streamFrom(stream).has_value(); }
    Q_INVOKABLE static int panel(const QVariant &stream);
    Q_INVOKABLE static bool showsActivity(const QVariant &stream);
    Q_INVOKABLE static bool offersRetry(const QVariant &stream);
    Q_INVOKABLE static QString stageText(const QVariant &stream);
    Q_INVOKABLE static int litDots(const QVariant &stream);
    Q_INVOKABLE static QString swarmLine(const QVariant &stream);
    Q_INVOKABLE static QString activityLine(const QVariant &stream);
    Q_INVOKABLE static QString notice(const QVariant &stream);
    Q_INVOKABLE static QString failureText(const QVariant &stream);
    // A value that is not a StreamState reaches PlayerTexts as nullopt, so buffering is decided
    // without any stream.
    Q_INVOKABLE static bool showsBufferingIndicator(bool isBuffering, const QVariant &stream)
    {
        return PlayerTexts::showsBufferingIndicator(isBuffering, streamFrom(stream));
    }
    // Gets the player's error text together with the stream, so PlayerTexts can take both into
    // account.
    Q_INVOKABLE static bool showsErrorPanel(const QString &playerError, const QVariant &stream)
    {
        return PlayerTexts::showsErrorPanel(playerError, streamFrom(stream));
    }
    Q_INVOKABLE static QString miniStatus(const QVariant &stream, bool isBuffering, double currentTime,
                                          double duration)
    {
        return PlayerTexts::miniStatus(streamFrom(stream), isBuffering, currentTime, duration);
    }

    // Public so that the inline wrappers above and the functions in the source file all use the
    // same conversion.
    static std::optional<StreamState> streamFrom(const QVariant &value);
};

} // namespace varmel
