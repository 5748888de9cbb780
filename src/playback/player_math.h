#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace varmel {

// The pure arithmetic of the player, kept apart so it can be tested as tables.
// None of these lets a NaN or infinity through to mpv or to integer code.
namespace PlayerMath {
// The interval of the periodic time report, in seconds of playback.
inline constexpr double kTimeReportInterval = 0.5;
// A start position at or below this plays from the beginning.
inline constexpr double kMinStartSeek = 1.0;
// mpv's accepted speed range.
inline constexpr double kMinRate = 0.01;
inline constexpr double kMaxRate = 100.0;

// The target of a seek request: limited to the duration when it is known,
// then raised to 0. A NaN or -inf request goes to 0; +inf goes to the end,
// or nowhere (nullopt) while the duration is unknown.
std::optional<double> seekTarget(double requested, double duration);
// The start position to hand to mpv, or nullopt to play from the beginning.
std::optional<double> startSeek(double startAt);
// The volume after a step, clamped to 0...1; a non-finite step changes nothing.
float steppedVolume(float volume, float delta);
// A volume for mpv's 0...100 scale (NaN reads as 0).
double mpvVolume(float volume);
// A speed mpv accepts (a non-finite rate reads as 1).
double mpvSpeed(float rate);
// True when `now` lies in another report interval than `last`.
bool crossesReportBoundary(double last, double now);
// The value for "no_proxy" with 127.0.0.1 and localhost added when missing.
QByteArray noProxyWithLoopback(const QByteArray &current);
// Only http, https (with a host) and local file URLs are played.
bool isPlayableUrl(const QUrl &url);
} // namespace PlayerMath

} // namespace varmel
