#!/bin/sh
# The inspector sheet with names of CHARS characters against short names,
# alternating, each run in a process of its own; a first pair warms the disk
# cache and is dropped. Prints every run, the medians, their ratio and the
# load average.
#
#   bench/inspector_sheet.sh build/bench/inspector_sheet_bench [ROUNDS] [CHARS]
set -eu
bench=$1
rounds=${2:-5}
chars=${3:-4194304}
export QT_QPA_PLATFORM=offscreen
"$bench" short >/dev/null
"$bench" long "$chars" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=0
while [ "$i" -lt "$rounds" ]; do
    "$bench" long "$chars" | tee -a "$out"
    "$bench" short | tee -a "$out"
    i=$((i + 1))
done
median() {
    grep "^$1 " "$out" | awk '{print $3}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'
}
long=$(median long)
short=$(median short)
echo "median long $long ms, short $short ms, long/short $(echo "$long $short" | awk '{printf "%.2f", $1 / $2}')"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
