#!/bin/sh
# Ten keys typed into the mirrors editor holding a line of CHARS characters
# ("long") against the same editor holding a short line ("short"): the cases
# alternate, each run in a process of its own, after a dropped warm-up pair.
# BASELINE=<an older settings_editor_bench> adds its two cases to every
# round ("baseline_long", "baseline_short"). Prints every run's figures, the
# medians of each case, long against short, and the load average. Needs an
# X server (DISPLAY) and xdotool; further arguments (--reader, --valid) go to
# every run.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" bench/settings_editor.sh build/bench/settings_editor_bench [ROUNDS] [CHARS] [--reader] [--valid]
set -eu
bench=$1
rounds=${2:-5}
chars=${3:-1048576}
shift $(($# < 3 ? $# : 3))
baseline=${BASELINE:-}
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run or an X server of your own" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# One run: its figures, each line prefixed with the case.
one() {
    name=$1 program=$2 case=$3
    shift 3
    "$program" "$case" "$@" 2>/dev/null | sed "s/^/$name /" | tee -a "$out"
}
"$bench" short "$@" >/dev/null 2>&1
"$bench" long --chars "$chars" "$@" >/dev/null 2>&1
echo "load average before $(cut -d' ' -f1-3 /proc/loadavg)"
i=0
while [ "$i" -lt "$rounds" ]; do
    one long "$bench" long --chars "$chars" "$@"
    one short "$bench" short "$@"
    if [ -n "$baseline" ]; then
        one baseline_long "$baseline" long --chars "$chars" "$@"
        one baseline_short "$baseline" short "$@"
    fi
    i=$((i + 1))
done
if grep -q " error " "$out"; then
    echo "a run failed" >&2
    exit 1
fi
median() {
    grep "^$1 $2 " "$out" | awk '{print $3}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'
}
for figure in max_answer_ms longest_stall_ms open_growth_MB typing_growth_MB rss_typed_MB peak_rss_MB; do
    for prefix in "" baseline_; do
        [ -z "$prefix" ] || [ -n "$baseline" ] || continue
        long=$(median "${prefix}long" "$figure")
        short=$(median "${prefix}short" "$figure")
        echo "median ${prefix}$figure long $long short $short" |
            awk '{ printf "%s long/short %.2f long-short %.1f\n", $0, ($6 > 0 ? $4 / $6 : 0), $4 - $6 }'
    done
done
echo "load average after $(cut -d' ' -f1-3 /proc/loadavg)"
