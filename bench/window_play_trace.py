#!/usr/bin/python3
"""Figures of one or more window_play_bench runs from the program's play traces.

  window_play_trace.py CLICK_TIME TRACE [CLICK_TIME TRACE]... [--verbose]

Each CLICK_TIME is the wall-clock second of the click on Play (date +%s.%N),
each TRACE the file the program wrote under VARMEL_PLAY_TRACE. Prints one
`name value` line per figure and run (`run<N>_<name>`), then the medians
(`<name>`). Every figure is seconds after the click. With --verbose it also
prints, per run, mpv's log from its first read of the stream to the picture.
"""
import statistics
import sys

# (figure, event, detail or None): the first such line after the click.
FIGURES = [
    ("stream_start_s", "stream_start", None),
    ("stage_connecting_s", "stage", "connecting"),
    ("stage_metadata_s", "stage", "metadata"),
    ("stage_selecting_s", "stage", "selecting"),
    ("stage_buffering_s", "stage", "buffering"),
    ("stage_playing_s", "stage", "playing"),
    ("mpv_start_file_s", "mpv_start_file", None),
    ("mpv_file_loaded_s", "mpv_file_loaded", None),
    ("mpv_video_reconfig_s", "mpv_video_reconfig", None),
    ("mpv_first_frame_s", "mpv_playback_restart", None),
    ("frame_ready_s", "frame_ready", None),
    ("frame_drawn_s", "frame_drawn", None),
    ("click_to_picture_s", "frame_swapped", None),
]


def read(path):
    lines = []
    with open(path, errors="replace") as trace:
        for raw in trace:
            parts = raw.rstrip("\n").split(" ", 2)
            if len(parts) < 2:
                continue
            try:
                at = float(parts[0])
            except ValueError:
                continue
            lines.append((at, parts[1], parts[2] if len(parts) > 2 else ""))
    return lines


def is_read(detail):
    """mpv's log lines that show a read or open of the stream."""
    return ("stream" in detail.split(":", 1)[0] or "ffmpeg" in detail.split(":", 1)[0]) and (
        "http" in detail or "Seek" in detail or "seek" in detail or "Opening" in detail)


def figures(click, lines):
    out = {}
    after = [line for line in lines if line[0] >= click - 0.001]
    for name, event, detail in FIGURES:
        for at, ev, text in after:
            if ev == event and (detail is None or text == detail):
                out[name] = at - click
                break
    picture = out.get("click_to_picture_s")
    if picture is not None:
        reads = [at - click for at, ev, text in after
                 if ev == "mpv_log" and is_read(text) and at - click <= picture]
        if reads:
            out["mpv_last_read_s"] = reads[-1]
            out["last_read_to_picture_s"] = picture - reads[-1]
        sound = [at - click for at, ev, text in after
                 if ev == "mpv_log" and text.split(":", 1)[0].split("] ", 1)[-1].startswith("ao")
                 and at - click <= picture]
        if sound:
            out["sound_probe_s"] = sound[-1] - sound[0]
    return out


def main():
    args = [a for a in sys.argv[1:] if a != "--verbose"]
    verbose = "--verbose" in sys.argv[1:]
    runs = []
    for index in range(0, len(args) - 1, 2):
        click = float(args[index])
        lines = read(args[index + 1])
        result = figures(click, lines)
        runs.append(result)
        for name, value in result.items():
            print("run%d_%s %.3f" % (index // 2 + 1, name, value))
        if verbose:
            picture = result.get("click_to_picture_s", 1e9)
            start = result.get("mpv_start_file_s", 0)
            for at, ev, text in lines:
                rel = at - click
                if start - 0.001 <= rel <= picture + 0.001 and ev != "stage":
                    print("  %+.3f %s %s" % (rel, ev, text))
    names = []
    for run in runs:
        for name in run:
            if name not in names:
                names.append(name)
    for name in names:
        values = [run[name] for run in runs if name in run]
        print("%s %.3f" % (name, statistics.median(values)))
    if any("click_to_picture_s" not in run for run in runs):
        print("error a run showed no picture")
        sys.exit(1)


if __name__ == "__main__":
    main()
