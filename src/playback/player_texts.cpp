#include "playback/player_texts.h"

#include "storage/fmt.h"

#include <cmath>

namespace varmel::PlayerTexts {

namespace {

const QString kMissing = QStringLiteral("\u2014");
// Doubles from here on do not fit a 64-bit count.
constexpr double kFirstOutOfRange = 9223372036854775808.0;

QString peersText(int peers, bool alwaysPlural)
{
    const bool plural = alwaysPlural || peers != 1;
    return QString::number(peers) + (plural ? QStringLiteral(" peers") : QStringLiteral(" peer"));
}

QString ratesText(double down, double up)
{
    return QStringLiteral(" \u00b7 \u2193 ") + rate(down) + QStringLiteral("/s \u00b7 \u2191 ") + rate(up)
           + QStringLiteral("/s");
}

} // namespace

const QList<double> &speeds()
{
    static const QList<double> all = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    return all;
}

QString rateLabel(double rate)
{
    return QString::asprintf("%g", rate) + QLatin1Char('x');
}

QString speedItem(double speed)
{
    QString number = QString::number(speed, 'g', 15);
    if (!number.contains(QLatin1Char('.')) && !number.contains(QLatin1Char('e')))
        number += QStringLiteral(".0");
    return number + QLatin1Char('x');
}

QString stageText(StreamStage stage, double progress)
{
    switch (stage) {
    case StreamStage::connecting:
        return QStringLiteral("Connecting to peers\u2026");
    case StreamStage::metadata:
        return QStringLiteral("Fetching metadata\u2026");
    case StreamStage::selecting:
        return QStringLiteral("Selecting file\u2026");
    case StreamStage::buffering: {
        const double percent = std::isfinite(progress) ? std::clamp(std::trunc(progress * 100), 0.0, 100.0) : 0;
        return QStringLiteral("Buffering %1%").arg(qint64(percent));
    }
    case StreamStage::playing:
        break;
    }
    return {};
}

QString miniStageText(StreamStage stage)
{
    return stage == StreamStage::buffering ? QStringLiteral("Buffering") : stageText(stage, 0);
}

QString miniStatus(const std::optional<StreamState> &stream, bool isBuffering, double currentTime, double duration)
{
    if (stream && stream->stage != StreamStage::playing && !stream->failure)
        return miniStageText(stream->stage);
    if (isBuffering)
        return QStringLiteral("Buffering\u2026");
    return Fmt::time(currentTime) + QStringLiteral(" / ") + Fmt::time(duration);
}

QString rate(double bytesPerSecond)
{
    if (!std::isfinite(bytesPerSecond))
        return kMissing;
    const double whole = std::trunc(bytesPerSecond);
    if (whole < 0 || whole >= kFirstOutOfRange)
        return kMissing;
    return Fmt::bytes(qint64(whole));
}

QString widestFigures(const QString &text)
{
    QString widest;
    widest.reserve(text.size() + kWidestWholeDigits);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text.at(i).isDigit()) {
            widest.append(text.at(i++));
            continue;
        }
        qsizetype whole = 0;
        while (i < text.size() && (text.at(i).isDigit() || text.at(i) == u',')) {
            ++whole;
            ++i;
        }
        widest.append(QString(std::max<qsizetype>(whole, kWidestWholeDigits), u'0'));
        // Decimals keep their count.
        if (i + 1 < text.size() && text.at(i) == u'.' && text.at(i + 1).isDigit()) {
            widest.append(u'.');
            ++i;
            while (i < text.size() && text.at(i).isDigit()) {
                widest.append(u'0');
                ++i;
            }
        }
    }
    return widest;
}

QString swarmLine(int peers, double down, double up)
{
    return peersText(peers, false) + ratesText(down, up);
}

QString activityLine(int peers, double down, double up, qint64 uploaded)
{
    return peersText(peers, true) + ratesText(down, up) + QStringLiteral(" \u00b7 uploaded ") + Fmt::bytes(uploaded);
}

OverlayPanel overlayPanel(const StreamState &state)
{
    if (state.failure)
        return OverlayPanel::failure;
    if (!state.choices.isEmpty())
        return OverlayPanel::chooser;
    if (state.stage != StreamStage::playing)
        return OverlayPanel::progress;
    return OverlayPanel::none;
}

bool showsActivity(const StreamState &state)
{
    return !state.failure && state.stage == StreamStage::playing;
}

bool offersRetry(const StreamFailure &failure)
{
    return failure.kind != StreamFailure::Kind::disk && failure.kind != StreamFailure::Kind::noVideo;
}

int litDots(StreamStage stage)
{
    return std::min(static_cast<int>(stage) + 1, kStageDots);
}

bool showsBufferingIndicator(bool isBuffering, const std::optional<StreamState> &stream)
{
    return isBuffering && (!stream || stream->stage == StreamStage::playing || stream->failure);
}

bool showsErrorPanel(const QString &playerError, const std::optional<StreamState> &stream)
{
    return !playerError.isEmpty() && !stream;
}

double bufferFraction(double bufferedTo, double duration)
{
    if (!(duration > 0) || !std::isfinite(bufferedTo) || !std::isfinite(duration))
        return 0;
    return std::clamp(bufferedTo / duration, 0.0, 1.0);
}

} // namespace varmel::PlayerTexts

namespace varmel {


QVariantList PlayerFormat::speeds()
{
    QVariantList all;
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
        if (c.isDigit())
            c = QLatin1Char('0');
    }
    return text;
}

QString PlayerFormat::bytes(qint64 count)
{
    return Fmt::bytes(count);
}

QString PlayerFormat::miniNote(const QString &streamStage, bool isBuffering)
{
    if (!streamStage.isEmpty())
        return streamStage;
    return isBuffering ? PlayerTexts::miniStatus(std::nullopt, true, 0, 0) : QString();
}

QString PlayerFormat::miniStatus(const QString &streamStage, bool isBuffering, double currentTime, double duration)
{
    if (!streamStage.isEmpty())
        return streamStage;
    return PlayerTexts::miniStatus(std::nullopt, isBuffering, currentTime, duration);
}

} // namespace varmel
