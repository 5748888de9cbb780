/*
 * Opens endless silence on a separate libmpv core and waits for its current-ao property to name a
 * non-empty output. It checks for cancellation after every wait slice and gives up at the
 * deadline; the core is destroyed before the answer returns.
 */
#include "playback/sound_output_probe.h"

#include "playback/mpv_client.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QString>

#include <mpv/client.h>

namespace varmel::SoundOutputProbe {

Q_LOGGING_CATEGORY(lcSoundProbe, "varmel.player.sound", QtInfoMsg)

QByteArray find(const std::atomic_bool &cancelled)
{
    if (cancelled)
        return {};
    QString error;
    mpv_handle *mpv = MpvClient::makeCore(false, &error);
    if (!mpv)
        return {};
    // Each change of the observed property arrives as a property-change event in the loop below.
    mpv_observe_property(mpv, 0, "current-ao", MPV_FORMAT_STRING);
    const char *load[] = {"loadfile", kSilentSource, nullptr};
    mpv_command_async(mpv, 0, load);

    QByteArray answer;
    const QDeadlineTimer deadline(kAnswerTimeoutMs);
    while (answer.isEmpty() && !cancelled && !deadline.hasExpired()) {
        const mpv_event *event = mpv_wait_event(mpv, kWaitSliceSeconds);
        // The silence is endless: an end means it could not be played.
        if (event->event_id == MPV_EVENT_END_FILE || event->event_id == MPV_EVENT_SHUTDOWN)
            break;
        if (event->event_id != MPV_EVENT_PROPERTY_CHANGE)
            continue;
        const auto *change = static_cast<const mpv_event_property *>(event->data);
        // Empty until the sound has started.
        if (change->format == MPV_FORMAT_STRING && change->data)
            if (const char *name = *static_cast<const char *const *>(change->data); name && *name)
                answer = name;
    }
    // Destroyed whether an answer came or not; this teardown runs on the calling thread.
    mpv_terminate_destroy(mpv);
    if (answer.isEmpty() && !cancelled)
        qCDebug(lcSoundProbe) << "no sound output found ahead of the first file";
    return answer;
}

} // namespace varmel::SoundOutputProbe
