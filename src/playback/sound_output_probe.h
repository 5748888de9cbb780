#pragma once

// The sound output this machine gives the player, found once per run on a
// throw-away core of its own, so that no file waits while mpv walks its list
// of outputs (PipeWire, PulseAudio, ALSA) on a machine without a sound
// device.

#include <QByteArray>

#include <atomic>

namespace varmel::SoundOutputProbe {

// Silence, opened the way a file is, with the player's options.
inline constexpr const char *kSilentSource = "av://lavfi:anullsrc";
// A bound on the walk through the outputs; one that hangs gives no answer.
inline constexpr int kAnswerTimeoutMs = 10'000;
// How often the wait looks at `cancelled`.
inline constexpr double kWaitSliceSeconds = 0.1;
// How long the player's end waits for a look told to stop: its core's
// teardown, which takes milliseconds but in libmpv 0.35 may never end.
inline constexpr int kEndTimeoutMs = 10'000;

// The output mpv settles on ("null" when none opens). Empty when libmpv
// cannot start, the silence cannot be opened, no answer came in time or
// `cancelled` was set. Blocks: call it on a worker thread.
QByteArray find(const std::atomic_bool &cancelled);

} // namespace varmel::SoundOutputProbe
