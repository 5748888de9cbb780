#!/usr/bin/env bash
# Streams one generated torrent through stream_bench and, from the same
# seeder in the same run, downloads it with a python3-libtorrent leecher, so
# the two throughputs can be compared. The seeder is aria2c or, with SEEDER
# "libtorrent", python3-libtorrent. A fresh seeder serves its first download
# slowly whoever asks, so one libtorrent download warms it and is discarded;
# then the engine and libtorrent alternate, ROUNDS each (default 3). With
# BASELINE, a second stream_bench (an older build) takes its turn in every
# round too, so that a change is measured against the same seeder and load.
# Everything stays on 127.0.0.1; all processes and files are removed at the
# end.
#
#   bench/compare_libtorrent.sh STREAM_BENCH [SIZE_MIB] [PIECE_KIB] [SEEDER] [ROUNDS] [BASELINE]
#
# Prints each round's engine_MBps (size / stream_bench's total_s) and
# libtorrent_MBps (and baseline_MBps), then their means, engine_vs_libtorrent
# (ratio of the means; baseline_vs_libtorrent, engine_vs_baseline) and the
# load average before and after.
set -euo pipefail

bench=${1:?usage: compare_libtorrent.sh STREAM_BENCH [SIZE_MIB] [PIECE_KIB] [aria2c|libtorrent] [ROUNDS] [BASELINE]}
size_mib=${2:-1024}
piece_kib=${3:-1024}
seeder=${4:-aria2c}
rounds=${5:-3}
baseline=${6:-}
py=/usr/bin/python3 # Debian's interpreter: it has the libtorrent module

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-libtorrent-XXXXXX")
seeder_pid=
cleanup() {
  if [ -n "$seeder_pid" ]; then kill "$seeder_pid" 2>/dev/null || true; wait "$seeder_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mkdir -p "$work/seed" "$work/leech"
head -c $((size_mib * 1048576)) /dev/urandom > "$work/seed/film.mkv"
transmission-create -o "$work/film.torrent" -s "$piece_kib" "$work/seed/film.mkv" > /dev/null 2>&1

port=$(free_port)
case "$seeder" in
aria2c)
  aria2c --seed-ratio=0.0 --bt-seed-unverified=true --enable-dht=false --enable-dht6=false \
    --bt-enable-lpd=false --enable-peer-exchange=false --disable-ipv6=true --interface=127.0.0.1 \
    --listen-port="$port" --dir="$work/seed" --summary-interval=0 --console-log-level=error \
    "$work/film.torrent" > "$work/aria2.log" 2>&1 &
  ;;
libtorrent)
  "$py" - "$work/film.torrent" "$port" "$work/seed" > "$work/seeder.log" 2>&1 <<'PY' &
import sys, time
import libtorrent as lt

torrent, port, save = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ses = lt.session({
    "listen_interfaces": f"127.0.0.1:{port}",
    "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
    "alert_mask": 0,
    # TCP only, as the engine: uTP over loopback is far slower.
    "enable_outgoing_utp": False, "enable_incoming_utp": False,
})
params = lt.add_torrent_params()
params.ti = lt.torrent_info(torrent)
params.save_path = save
params.flags |= lt.torrent_flags.seed_mode
handle = ses.add_torrent(params)
# A connection that comes before the torrent is added is dropped: say when
# it may come.
while not handle.status().is_seeding:
    time.sleep(0.05)
print("seeding", flush=True)
while True:
    time.sleep(1)
PY
  ;;
*)
  echo "error unknown seeder $seeder" >&2
  exit 2
  ;;
esac
seeder_pid=$!
# The engine tries an address once: the seeder must be ready first.
listening=
for _ in $(seq 600); do
  if [ "$seeder" = libtorrent ] && ! grep -q '^seeding' "$work/seeder.log"; then sleep 0.05; continue; fi
  if "$py" -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then
    listening=1
    break
  fi
  sleep 0.05
done
if [ -z "$listening" ]; then
  echo "error the seeder is not listening on 127.0.0.1:$port" >&2
  exit 1
fi
echo "seeder $seeder"
echo "load_before $(cut -d' ' -f1-3 /proc/loadavg)"

libtorrent_leech() {
  rm -rf "$work/leech"
  mkdir -p "$work/leech"
  "$py" - "$work/film.torrent" "$port" "$work/leech" <<'PY'
import sys, time
import libtorrent as lt

torrent, port, save = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ses = lt.session({
    "listen_interfaces": "127.0.0.1:0",
    "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
    "alert_mask": 0,
    # TCP only, as the engine: uTP over loopback is far slower.
    "enable_outgoing_utp": False, "enable_incoming_utp": False,
})
info = lt.torrent_info(torrent)
params = lt.add_torrent_params()
params.ti = info
params.save_path = save
start = time.monotonic()
handle = ses.add_torrent(params)
handle.connect_peer(("127.0.0.1", port))
deadline = start + 600
while not handle.status().is_seeding:
    if time.monotonic() > deadline:
        print("error libtorrent timed out")
        sys.exit(1)
    time.sleep(0.005)
elapsed = time.monotonic() - start
print(f"libtorrent_s {elapsed:.3f}")
print(f"libtorrent_MBps {info.total_size() / 1e6 / elapsed:.3f}")
PY
}

engine_stream() {
  rm -rf "$work/engine"
  "${1:-$bench}" --torrent "$work/film.torrent" --peer "127.0.0.1:$port" --seek 0.8 --dir "$work/engine" --timeout 600
}

# Warm-up, discarded.
libtorrent_leech > "$work/warmup.txt"
echo "warmup_$(grep libtorrent_MBps "$work/warmup.txt")"

: > "$work/rounds.txt"
# One stream_bench run as NAME (engine or baseline) in the given round.
stream_round() {
  local name=$1 round=$2 binary=$3
  engine_stream "$binary" > "$work/engine.txt"
  total_s=$(awk '$1 == "total_s" {print $2}' "$work/engine.txt")
  awk -v bytes=$((size_mib * 1048576)) -v t="$total_s" -v r="$round" -v n="$name" \
    'BEGIN { printf "round %d %s_MBps %.3f\n", r, n, bytes / 1e6 / t }' | tee -a "$work/rounds.txt"
  grep -E '^(peer_to_ready_s|served_MBps|seek_first_byte_s) ' "$work/engine.txt" | sed "s/^/round $round $name /"
}

for round in $(seq "$rounds"); do
  # The two builds take turns going first.
  if [ -n "$baseline" ] && [ $((round % 2)) -eq 1 ]; then stream_round baseline "$round" "$baseline"; fi
  stream_round engine "$round" "$bench"
  if [ -n "$baseline" ] && [ $((round % 2)) -eq 0 ]; then stream_round baseline "$round" "$baseline"; fi
  libtorrent_leech > "$work/libtorrent.txt"
  awk -v r="$round" '$1 == "libtorrent_MBps" {printf "round %d libtorrent_MBps %s\n", r, $2}' "$work/libtorrent.txt" \
    | tee -a "$work/rounds.txt"
done

awk '$3 == "engine_MBps" {e += $4; ne++} $3 == "libtorrent_MBps" {l += $4; nl++} $3 == "baseline_MBps" {b += $4; nb++}
     END {
       printf "engine_MBps_mean %.3f\nlibtorrent_MBps_mean %.3f\n", e / ne, l / nl
       if (nb) printf "baseline_MBps_mean %.3f\n", b / nb
       printf "engine_vs_libtorrent %.2f\n", (e / ne) / (l / nl)
       if (nb) printf "baseline_vs_libtorrent %.2f\nengine_vs_baseline %.2f\n", (b / nb) / (l / nl), (e / ne) / (b / nb)
     }' "$work/rounds.txt"
echo "load_after $(cut -d' ' -f1-3 /proc/loadavg)"
