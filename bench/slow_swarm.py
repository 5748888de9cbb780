#!/usr/bin/python3
"""The opening and a far seek in a swarm of slow peers, the engine beside
libtorrent.

  slow_swarm.py [NAME=]STREAM_BENCH [--quick | --clients | --room] [--rounds N] [--size-mib N] [--piece-kib N]
                [--case SPEC]... [--engine NAME=STREAM_BENCH]... [--work DIR]
                [--seeder-tick-ms MS] [--run-timeout S]

Every peer is a python3-libtorrent seeder in a process of its own on
127.0.0.1 with its own upload limit. For each case the seeders start, the
first one's rate is measured, every leecher runs once unmeasured (warm-up),
then the leechers take turns for N rounds, each round a fresh process:
stream_bench (--no-download, --seek 0.8) for each engine, and a
python3-libtorrent session that streams with set_piece_deadline.

A case SPEC is peers joined by "+": "4x1.5" is four seeders at 1.5 MB/s,
"5+3x0.3" one at 5 MB/s beside three at 0.3 MB/s, "inf" a seeder without
limit, "silent" a peer that answers the handshake with a full bitfield and an
unchoke and then never sends a block, "mute" one that accepts the connection
and never says anything; "tr" a Transmission 3.00 seeder and "ar" an aria2c
one (unlimited, or "tr4", "ar4": at 4 MB/s); "!S" after a peer stops it S
seconds after each leecher starts. MB is 10^6 bytes.

Figures per case (medians over the rounds): ready_s (start to the opening
window and the tail verified) beside link_ready_s (those pieces' bytes at the
sum of the limits), seek_first_byte_s (a GET at 80 % of the file right after
readiness, to its first body byte through the loopback server; for
libtorrent: set_piece_deadline on that piece until it is verified; a round
where libtorrent held it already is left out) beside
link_piece_s (one piece at the sum of the limits); the load average at the
start and end of the case; extra_MB, what the seeders sent beyond the
blocks accepted as new (duplicates, and blocks in flight at the end). A case
with a silent or mute peer also runs each engine against the other peers
alone ("<engine>_alone"), the reference for what the silent peer costs.
Everything stays on 127.0.0.1.

--clients runs the cases of the other clients that fill real swarms:
Transmission seeders, seeders taking 500 requests, 16 KiB pieces among 45
peers (CLIENT_CASES).

Internal modes (one process each): --seeder, --silent-peer, --lt-stream,
--lt-rate.
"""
import hashlib
import os
import random
import resource
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import libtorrent as lt

PY = "/usr/bin/python3"  # Debian's interpreter: it has the libtorrent module
MB = 1e6
OPENING_BYTES = 8 * 1048576
TAIL_BYTES = 3 * 1048576
SEEK_FRACTION = 0.8
RUN_TIMEOUT_S = 180
RATE_SKIP_S = 1.0  # the limiter's first burst is left out of the rate check
DEADLINE_STEP_MS = 50  # libtorrent: each next piece of a window due this much later
DEFAULT_CASES = ["4x1.5", "2x5", "6x0.3", "5+3x0.3", "6+silent", "inf+silent"]
QUICK_CASES = ["4x1.5", "5+3x0.3", "6+silent"]
# What every real client does to the engine: Transmission's paced uploads at
# 1 and 16 MiB pieces (and a 40-second film, 24 MiB), libtorrent 1.2's request
# limit of 500 at 8 and 16 MiB pieces, 16 KiB pieces among 45 peers.
CLIENT_CASES = ["tr@1024:128,fresh,whole,noseek", "tr@16384:128,fresh,whole,noseek",
                 "tr@1024:24,fresh,whole,noseek", "1x8/q500@8192:128,fresh", "1x8/q500@16384:128,fresh",
                 "45x1@16:64,whole,cpu"]
# A seeder taking 8 requests (libtorrent's max_allowed_in_request_queue), and
# a swarm of one seeder of each kind, with and without aria2c leaving 4 s in.
ROOM_CASES = ["4/q8@1024:64,fresh", "tr4+4+ar4@1024:128,fresh,whole", "tr4+4+ar4!4@1024:128,fresh,whole"]
BLOCK_WRITING = 2  # libtorrent's block states: none, requested, writing, finished
COMPLETE_AT_READY_S = 0.05  # libtorrent had the whole file by its readiness: no reading rate
PEER_LIFETIME_S = 1800  # no peer process outlives this, whatever happens to the driver

SESSION_BASE = {
    "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
    "alert_mask": 0,
    # TCP only, as the engine.
    "enable_outgoing_utp": False, "enable_incoming_utp": False,
    # Every peer of the swarm is on 127.0.0.1.
    "allow_multiple_connections_per_ip": True,
}


def log(*parts):
    print(*parts, flush=True)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---------------------------------------------------------------- the pieces

def window_pieces(size, piece, start, length):
    """Pieces covering [start, start + length) of a file at payload offset 0."""
    if size < 1 or length < 1:
        return []
    start = min(max(start, 0), size - 1)
    end = min(size, start + length)
    return list(range(start // piece, max(end - 1, start) // piece + 1))


def opening_order(size, piece):
    order = []
    for p in window_pieces(size, piece, 0, OPENING_BYTES) + \
            window_pieces(size, piece, max(size - TAIL_BYTES, 0), TAIL_BYTES):
        if p not in order:
            order.append(p)
    return order


def piece_bytes(size, piece, index):
    return min(piece, size - index * piece)


# ---------------------------------------------------------------- peer processes

def seeder(torrent, data_dir, rate, tick_ms, request_queue):
    """A seed-mode libtorrent session limited to `rate` bytes/s (0: none),
    taking at most `request_queue` requests (0: libtorrent's default)."""
    settings = dict(SESSION_BASE, listen_interfaces="127.0.0.1:0", upload_rate_limit=int(rate))
    if request_queue > 0:
        # Requests beyond it are dropped without a word (no Fast extension
        # reject for them).
        settings["max_allowed_in_request_queue"] = request_queue
    if tick_ms > 0:
        # The limiter hands out its quota once a tick (500 ms by default): a
        # limited seeder sends in bursts that far apart.
        settings["tick_interval"] = tick_ms
    settings["alert_mask"] = lt.alert.category_t.stats_notification
    ses = lt.session(settings)
    # libtorrent puts loopback and LAN peers in its local class, which no
    # limit applies to: every address goes to the global class instead.
    everyone = lt.ip_filter()
    everyone.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
    ses.set_peer_class_filter(everyone)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = data_dir
    params.flags |= lt.torrent_flags.seed_mode
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    handle = ses.add_torrent(params)
    while not handle.status().is_seeding:
        time.sleep(0.02)
    log("LISTENING %d" % ses.listen_port())
    # "sent" asks for the payload bytes sent so far and the requests dropped
    # for want of room ("incoming request queue full"); stdin closing ends it.
    for line in sys.stdin:
        if line.strip() == "sent":
            dropped = -1
            ses.post_session_stats()
            deadline = time.monotonic() + 2
            while dropped < 0 and time.monotonic() < deadline:
                ses.wait_for_alert(100)
                for alert in ses.pop_alerts():
                    if isinstance(alert, lt.session_stats_alert):
                        dropped = alert.values["peer.max_piece_requests"]
            log("SENT %d %d" % (handle.status().total_payload_upload, dropped))


def silent_peer(torrent, mode):
    """Answers the handshake, says it has every piece and unchokes, then never
    sends a block (mode "silent"); or never says anything ("mute")."""
    pieces = lt.torrent_info(torrent).num_pieces()
    bitfield = bytearray(b"\xff" * ((pieces + 7) // 8))
    if pieces % 8:
        bitfield[-1] = (0xff << (8 - pieces % 8)) & 0xff
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)

    def talk(conn):
        with conn:
            try:
                if mode == "silent":
                    hello = b""
                    while len(hello) < 68:
                        chunk = conn.recv(68 - len(hello))
                        if not chunk:
                            return
                        hello += chunk
                    conn.sendall(hello[:48] + os.urandom(20))
                    conn.sendall(struct.pack(">IB", 1 + len(bitfield), 5) + bytes(bitfield))
                    conn.sendall(struct.pack(">IB", 1, 1))
                while conn.recv(65536):
                    pass
            except OSError:
                pass

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=talk, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    log("LISTENING %d" % server.getsockname()[1])
    wait_for_stdin_close()


def wait_for_stdin_close():
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 1.0)
        if ready and not sys.stdin.buffer.read1(1):
            return


def leecher_session(torrent, save):
    ses = lt.session(dict(SESSION_BASE, listen_interfaces="127.0.0.1:0"))
    info = lt.torrent_info(torrent)
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = save
    return ses, info, params


def wait_pieces(handle, pieces, deadline, first_block_from=None):
    """Waits for `pieces`; with `first_block_from` (a start time) also says
    when the first payload came."""
    while not all(handle.have_piece(p) for p in pieces):
        if time.monotonic() > deadline:
            log("error libtorrent timed out")
            sys.exit(1)
        if first_block_from is not None and handle.status().total_payload_download > 0:
            log("first_block_s %.3f" % (time.monotonic() - first_block_from))
            first_block_from = None
        time.sleep(0.002)


def lt_stream(torrent, save, options, ports):
    """A libtorrent session streaming the file as a player would ask for it:
    opening window and tail with deadlines, then a seek to 80 % (unless
    "noseek"), then with "whole" the rest in order to the last piece."""
    ses, info, params = leecher_session(torrent, save)
    size, piece = info.total_size(), info.piece_length()
    start = time.monotonic()
    deadline = start + float(os.environ.get("SLOW_SWARM_TIMEOUT", RUN_TIMEOUT_S))
    handle = ses.add_torrent(params)
    order = opening_order(size, piece)
    for k, p in enumerate(order):
        handle.set_piece_deadline(p, k * DEADLINE_STEP_MS)
    for port in ports:
        handle.connect_peer(("127.0.0.1", port))
    wait_pieces(handle, order, deadline, start)
    ready = time.monotonic() - start
    log("ready_s %.3f" % ready)
    if "noseek" not in options:
        seek_at = int(SEEK_FRACTION * size)
        seek_window = window_pieces(size, piece, seek_at, OPENING_BYTES)
        # Its rarest-first download may have fetched the piece already (the
        # figure is then 0).
        log("seek_piece_held %d" % int(handle.have_piece(seek_window[0])))
        # A piece it has partly fetched makes its figure short: how much.
        received = 0
        for partial in handle.get_download_queue():
            if partial.get("piece_index") == seek_window[0]:
                received = sum(block.get("block_size", 0) for block in partial.get("blocks", [])
                               if block.get("state", 0) >= BLOCK_WRITING)
        log("seek_piece_received_MB %.3f" % (received / MB))
        asked = time.monotonic()
        for k, p in enumerate(seek_window):
            handle.set_piece_deadline(p, k * DEADLINE_STEP_MS)
        wait_pieces(handle, seek_window[:1], deadline)
        log("seek_first_byte_s %.3f" % (time.monotonic() - asked))
    if "whole" in options:
        # A player reading on from the start: the pieces in order.
        handle.set_flags(lt.torrent_flags.sequential_download)
        while not handle.status().is_seeding:
            if time.monotonic() > deadline:
                log("error libtorrent timed out")
                sys.exit(1)
            time.sleep(0.005)
        total = time.monotonic() - start
        log("total_s %.3f" % total)
        if total - ready > COMPLETE_AT_READY_S:
            log("download_MBps %.3f" % (size / MB / (total - ready)))
        else:
            log("complete_at_ready 1")
    log("downloaded_MB %.3f" % (handle.status().total_payload_download / MB))


def lt_rate(torrent, save, port, seconds):
    """One seeder's upload rate as a plain libtorrent download sees it."""
    ses, info, params = leecher_session(torrent, save)
    handle = ses.add_torrent(params)
    handle.connect_peer(("127.0.0.1", port))
    deadline = time.monotonic() + RUN_TIMEOUT_S
    while handle.status().total_payload_download == 0:
        if time.monotonic() > deadline:
            log("error no data from the seeder")
            sys.exit(1)
        time.sleep(0.01)
    time.sleep(RATE_SKIP_S)
    first, t0 = handle.status().total_payload_download, time.monotonic()
    time.sleep(seconds)
    last, t1 = handle.status().total_payload_download, time.monotonic()
    log("rate_MBps %.3f" % ((last - first) / MB / (t1 - t0)))


# ---------------------------------------------------------------- the driver

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Peer:
    def __init__(self, kind, rate, args, request_queue=0, work=None, leave_s=0.0):
        self.kind, self.rate, self.request_queue, self.leave_s = kind, rate, request_queue, leave_s
        self.last_sent, self.dropped = 0, 0
        if kind == "tr":
            self.start_transmission(args, work)
            return
        if kind == "ar":
            self.start_aria2(args)
            return
        self.proc = subprocess.Popen([PY, os.path.abspath(__file__)] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "LISTENING":
            self.stop()
            raise RuntimeError("a %s peer did not start" % kind)
        self.port = int(line[1])

    def start_transmission(self, args, work):
        """transmission-cli seeding the torrent from a config folder of its
        own (no resume data: it checks the file, then seeds)."""
        torrent, data_dir = args
        config = tempfile.mkdtemp(prefix="transmission-", dir=work)
        self.config = config
        self.port = free_port()
        with open(os.path.join(config, "settings.json"), "w") as out:
            out.write('{"bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1", '
                      '"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "utp-enabled": false, '
                      '"port-forwarding-enabled": false, "encryption": 0, "peer-port": %d, '
                      '"peer-port-random-on-start": false, "speed-limit-up-enabled": false, '
                      '"speed-limit-down-enabled": false, "alt-speed-enabled": false, '
                      '"rpc-enabled": false}' % self.port)
        # Its speeds are in kB/s (1000 bytes).
        limit = ["-u", str(int(self.rate / 1000))] if self.rate > 0 else ["-U"]
        # timeout bounds it; stdbuf so that its status shows when written.
        self.proc = subprocess.Popen(["timeout", str(PEER_LIFETIME_S), "stdbuf", "-o0", "transmission-cli",
                                      "-g", config, "-p", str(self.port), "-w", data_dir, "-et", "-M"] + limit +
                                     ["-D", torrent], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        seen = b""
        deadline = time.monotonic() + 120
        fd = self.proc.stdout.fileno()
        # Connections made before its check is done are turned away, and the
        # engine tries an address once: wait until it seeds.
        while b"Seeding" not in seen:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(left, 0))
            chunk = os.read(fd, 65536) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError("transmission-cli did not seed: %r" % seen[-300:])
            seen = (seen + chunk)[-4096:]

        def drain():
            try:
                while os.read(fd, 65536):
                    pass
            except OSError:
                pass
        threading.Thread(target=drain, daemon=True).start()

    def start_aria2(self, args):
        """aria2c seeding the torrent without a check, on 127.0.0.1 only."""
        torrent, data_dir = args
        self.port = free_port()
        limit = ["--max-upload-limit=%d" % int(self.rate)] if self.rate > 0 else []
        self.proc = subprocess.Popen(["timeout", str(PEER_LIFETIME_S), "aria2c", "--no-conf=true", "--dir=" + data_dir,
                                      "--bt-seed-unverified=true", "--seed-ratio=0.0", "--listen-port=%d" % self.port,
                                      "--interface=127.0.0.1", "--enable-dht=false", "--enable-dht6=false",
                                      "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--summary-interval=0",
                                      "--console-log-level=warn", "--disable-ipv6=true"] + limit + [torrent],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("aria2c did not seed")
                time.sleep(0.05)

    def sent(self):
        """Payload bytes this seeder has sent so far (0 for the others); the
        requests it dropped for want of room go to self.dropped."""
        if self.kind != "seed" or self.proc.poll() is not None:
            return self.last_sent
        try:
            self.proc.stdin.write("sent\n")
            self.proc.stdin.flush()
            line = self.proc.stdout.readline().split()
        except (OSError, ValueError):
            return self.last_sent
        if len(line) == 3 and line[0] == "SENT":
            self.last_sent, self.dropped = int(line[1]), int(line[2])
        return self.last_sent

    def stop(self):
        # Only the process started here, by its id.
        if self.proc.poll() is not None:
            pass
        elif self.kind in ("tr", "ar"):
            self.proc.send_signal(signal.SIGTERM)  # timeout passes it on
        else:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.kind == "tr":
            shutil.rmtree(self.config, ignore_errors=True)


def parse_case(spec):
    """"PEERS[@PIECE_KIB[:SIZE_MIB]][,OPTION]..." -> (peers, piece KiB or
    None, size MiB or None, options)."""
    head, *options = spec.split(",")
    for option in options:
        if option not in ("fresh", "whole", "noseek", "cpu"):
            raise ValueError("unknown case option %s" % option)
    peers_part, _, layout = head.partition("@")
    piece_kib = size_mib = None
    if layout:
        piece, _, size = layout.partition(":")
        piece_kib = int(piece)
        size_mib = int(size) if size else None
    peers = []
    for term in peers_part.split("+"):
        term, _, leave = term.partition("!")
        leave_s = float(leave) if leave else 0.0
        term, _, queue = term.partition("/")
        request_queue = int(queue[1:]) if queue.startswith("q") else 0
        count, _, what = term.rpartition("x")
        count = int(count) if count else 1
        if what in ("silent", "mute"):
            peers += [(what, 0.0, 0, leave_s)] * count
        elif what[:2] in ("tr", "ar"):
            peers += [(what[:2], float(what[2:] or 0) * MB, 0, leave_s)] * count
        elif what == "inf":
            peers += [("seed", 0.0, request_queue, leave_s)] * count
        else:
            peers += [("seed", float(what) * MB, request_queue, leave_s)] * count
    return peers, piece_kib, size_mib, set(options)


def figures(output):
    out = {}
    for line in (output or "").splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                out[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return out


def run(args, what, timeout_s, env=None):
    """One leecher's run: its figures, "cpu_s" (user and system time of the
    process and what it waited for), and "error" when it failed (the figures
    printed before the failure are kept)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    error = None
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout_s + 30, env=env)
        output = done.stdout
        if done.returncode != 0:
            error = ((done.stdout + done.stderr).strip().splitlines() or ["exit %d" % done.returncode])[-1]
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout.decode() if isinstance(expired.stdout, bytes) else (expired.stdout or "")
        error = "timed out"
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    got = figures(output)
    got["cpu_s"] = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if error:
        log("error %s: %s" % (what, error))
        got["error"] = error
    return got


class Swarm:
    def __init__(self, opts, work):
        self.opts, self.work = opts, work
        self.torrents = {}

    def use_torrent(self, piece_kib, size_mib):
        key = (piece_kib, size_mib)
        if key not in self.torrents:
            folder = os.path.join(self.work, "t%d-%d" % key)
            os.makedirs(folder, exist_ok=True)
            self.torrents[key] = make_torrent(folder, size_mib, piece_kib)
        self.torrent, self.data_dir = self.torrents[key]
        info = lt.torrent_info(self.torrent)
        self.size, self.piece = info.total_size(), info.piece_length()

    def leech_dir(self):
        path = os.path.join(self.work, "leech")
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def engine_round(self, binary, ports, options):
        timeout = self.opts["run_timeout"]
        args = [binary, "--torrent", self.torrent, "--timeout", str(timeout), "--dir", self.leech_dir()]
        if "noseek" not in options:
            args += ["--seek", str(SEEK_FRACTION)]
        if "whole" not in options:
            args += ["--no-download"]
        for port in ports:
            args += ["--peer", "127.0.0.1:%d" % port]
        return run(args, "stream_bench", timeout)

    def lt_round(self, ports, options):
        timeout = self.opts["run_timeout"]
        env = dict(os.environ, SLOW_SWARM_TIMEOUT=str(timeout))
        return run([PY, os.path.abspath(__file__), "--lt-stream", self.torrent, self.leech_dir(),
                    ",".join(sorted(options)) or "-"] + [str(p) for p in ports], "libtorrent stream", timeout, env)

    def start_peers(self, peers_spec):
        peers = []
        try:
            for kind, rate, queue, leave_s in peers_spec:
                if kind == "seed":
                    peers.append(Peer(kind, rate, ["--seeder", self.torrent, self.data_dir, str(rate),
                                                   str(self.opts["tick_ms"]), str(queue)], queue, leave_s=leave_s))
                elif kind in ("tr", "ar"):
                    peers.append(Peer(kind, rate, [self.torrent, self.data_dir], work=self.work, leave_s=leave_s))
                else:
                    peers.append(Peer(kind, rate, ["--silent-peer", self.torrent, kind], leave_s=leave_s))
        except BaseException:
            stop_peers(peers)
            raise
        return peers

    def case(self, spec):
        peers_spec, piece_kib, size_mib, options = parse_case(spec)
        self.use_torrent(piece_kib or self.opts["piece_kib"], size_mib or self.opts["size_mib"])
        log("case %s" % spec)
        log("file_MiB %d piece_KiB %d" % (self.size // 1048576, self.piece // 1024))
        log("load_before %s" % loadavg())
        if "fresh" in options:
            return self.measure(spec, peers_spec, options, None)
        peers = self.start_peers(peers_spec)
        try:
            return self.measure(spec, peers_spec, options, peers)
        finally:
            stop_peers(peers)

    def measure(self, spec, peers_spec, options, kept_peers):
        """Runs the rounds, with `kept_peers` throughout or, when None, peers
        started afresh for every run."""
        fresh = kept_peers is None
        limited_spec = [rate for kind, rate, _, _ in peers_spec if kind in ("seed", "tr", "ar") and rate > 0]
        good_count = sum(1 for kind, _, _, _ in peers_spec if kind in ("seed", "tr", "ar"))
        link = sum(limited_spec) if len(limited_spec) == good_count else 0.0
        ready_bytes = sum(piece_bytes(self.size, self.piece, i) for i in opening_order(self.size, self.piece))
        # The limiter counts protocol and IP overhead, and a loaded machine
        # may not keep up: the link as measured scales the limits by what the
        # first seeder really gave.
        measured_share = None
        if limited_spec:
            peers = kept_peers if not fresh else self.start_peers(peers_spec)
            try:
                first = next(p for p in peers if p.kind == "seed" and p.rate > 0)
                check = run([PY, os.path.abspath(__file__), "--lt-rate", self.torrent, self.leech_dir(),
                             str(first.port), str(self.opts["rate_seconds"])], "rate check", RUN_TIMEOUT_S)
            finally:
                if fresh:
                    stop_peers(peers)
            if "rate_MBps" in check:
                log("seeder_limit_MBps %.3f" % (first.rate / MB))
                log("seeder_measured_MBps %.3f" % check["rate_MBps"])
                measured_share = check["rate_MBps"] * MB / first.rate

        def with_peers(go, good_only=False):
            def turn():
                peers = kept_peers if not fresh else self.start_peers(peers_spec)
                try:
                    ports = [p.port for p in peers if not good_only or p.kind in ("seed", "tr", "ar")]
                    before = sum(p.sent() for p in peers)
                    dropped_before = sum(p.dropped for p in peers)
                    # Peers that leave mid-read (fresh ones only: a kept
                    # peer would be gone for the next leecher).
                    leaving = [threading.Timer(p.leave_s, p.stop) for p in peers if fresh and p.leave_s > 0]
                    for timer in leaving:
                        timer.start()
                    try:
                        got = go(ports)
                    finally:
                        for timer in leaving:
                            timer.cancel()
                    # What the seeders sent for this run, duplicates and
                    # blocks in flight at the end included.
                    got["sent_MB"] = (sum(p.sent() for p in peers) - before) / MB
                    got["dropped_requests"] = float(sum(p.dropped for p in peers) - dropped_before)
                    return got
                finally:
                    if fresh:
                        stop_peers(peers)
            return turn

        leechers = [(name, with_peers(lambda ports, b=binary: self.engine_round(b, ports, options)))
                    for name, binary in self.opts["engines"]]
        if good_count < len(peers_spec):
            leechers += [(name + "_alone", with_peers(lambda ports, b=binary: self.engine_round(b, ports, options),
                                                      good_only=True))
                         for name, binary in self.opts["engines"]]
        leechers.append(("libtorrent", with_peers(lambda ports: self.lt_round(ports, options))))
        if not fresh:
            for name, go in leechers:  # warm-up, discarded
                go()
        results = {name: [] for name, _ in leechers}
        failures = {name: [] for name, _ in leechers}
        for r in range(1, self.opts["rounds"] + 1):
            # Each leecher goes first in turn.
            turn = leechers[(r - 1) % len(leechers):] + leechers[:(r - 1) % len(leechers)]
            for name, go in turn:
                got = go()
                got["load1"] = float(loadavg().split()[0])
                if "downloaded_MB" in got:
                    # Transmission and aria2c do not say what they sent.
                    if got["sent_MB"] > 0 and not any(kind in ("tr", "ar") for kind, _, _, _ in peers_spec):
                        got["extra_MB"] = got["sent_MB"] - got["downloaded_MB"]
                    if "cpu" in options and got["downloaded_MB"] > 0:
                        got["cpu_s_per_MiB"] = got["cpu_s"] / (got["downloaded_MB"] * MB / 1048576)
                if got.get("seek_piece_held") == 1:
                    # Nothing was waited for: left out of the seek's median.
                    got["held_seek_first_byte_s"] = got.pop("seek_first_byte_s", -1)
                if "error" in got:
                    failures[name].append(got["error"])
                results[name].append(got)
                log("round %d %s%s%s" % (
                    r, name,
                    "".join(" %s %.3f" % (k, got[k]) for k in (
                        "ready_s", "seek_first_byte_s", "total_s", "download_MBps", "peer_to_ready_s",
                        "all_peers_s", "first_block_s", "downloaded_MB", "sent_MB", "dropped_requests", "seek_piece_held",
                        "seek_piece_received_MB", "cpu_s", "cpu_s_per_MiB", "load1") if k in got),
                    (" FAILED %s" % got["error"]) if "error" in got else ""))
        log("load_after %s" % loadavg())
        summary = {"case": spec, "load": loadavg()}
        if link:
            summary["link_ready_s"] = ready_bytes / link
            summary["link_piece_s"] = self.piece / link
            log("link_ready_s %.3f" % summary["link_ready_s"])
            log("link_piece_s %.3f" % summary["link_piece_s"])
            if measured_share:
                summary["measured_link_ready_s"] = summary["link_ready_s"] / measured_share
                log("measured_link_ready_s %.3f" % summary["measured_link_ready_s"])
        keys = ("ready_s", "seek_first_byte_s", "total_s", "download_MBps", "extra_MB", "cpu_s_per_MiB",
                "dropped_requests")
        for name, rows in results.items():
            if failures[name]:
                log("failed %s %d of %d runs (%s)" % (name, len(failures[name]), len(rows),
                                                     "; ".join(sorted(set(failures[name])))))
                summary["%s failed" % name] = float(len(failures[name]))
            for key in keys:
                values = [row[key] for row in rows if key in row]
                if values:
                    med = statistics.median(values)
                    summary["%s %s" % (name, key)] = med
                    log("median %s %s %.3f (%d of %d runs, %.3f to %.3f)" % (
                        name, key, med, len(values), len(rows), min(values), max(values)))
        if link:
            for name in results:
                if "%s ready_s" % name in summary:
                    log("ratio %s ready_vs_link %.2f" % (name, summary["%s ready_s" % name] / summary["link_ready_s"]))
                    if "measured_link_ready_s" in summary:
                        log("ratio %s ready_vs_measured_link %.2f" % (
                            name, summary["%s ready_s" % name] / summary["measured_link_ready_s"]))
                if "%s seek_first_byte_s" % name in summary:
                    log("ratio %s seek_vs_link_piece %.2f" % (
                        name, summary["%s seek_first_byte_s" % name] / summary["link_piece_s"]))
        names = [name for name, _ in self.opts["engines"]]
        for name in names:
            for key in keys[:4] + keys[5:]:
                mine, theirs = summary.get("%s %s" % (name, key)), summary.get("libtorrent %s" % key)
                if mine and theirs:
                    log("ratio %s_vs_libtorrent %s %.2f" % (name, key, mine / theirs))
        # Each engine against the first (a change against the build before it).
        for name in names[1:]:
            for key in keys[:4] + keys[5:]:
                mine, theirs = summary.get("%s %s" % (names[0], key)), summary.get("%s %s" % (name, key))
                if mine and theirs:
                    log("ratio %s_vs_%s %s %.2f" % (names[0], name, key, mine / theirs))
        return summary


def stop_peers(peers):
    for peer in peers:
        peer.stop()


def make_torrent(work, size_mib, piece_kib):
    data_dir = os.path.join(work, "seed")
    os.makedirs(data_dir)
    path = os.path.join(data_dir, "film.mkv")
    block = random.Random(1).randbytes(1048576)
    with open(path, "wb") as out:
        for i in range(size_mib):
            # Every MiB differs, so no two pieces share a hash.
            out.write(hashlib.sha256(b"%d" % i).digest() + block[32:])
    storage = lt.file_storage()
    lt.add_files(storage, path)
    # v1 only: the engine speaks the v1 protocol.
    creator = lt.create_torrent(storage, piece_kib * 1024, flags=lt.create_torrent.v1_only)
    lt.set_piece_hashes(creator, data_dir)
    torrent = os.path.join(work, "film.torrent")
    with open(torrent, "wb") as out:
        out.write(lt.bencode(creator.generate()))
    return torrent, data_dir


def driver(argv):
    if not argv or argv[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    # "NAME=STREAM_BENCH" names the first engine too.
    first_name, _, first_path = argv[0].rpartition("=")
    opts = {"engines": [(first_name or "engine", os.path.abspath(first_path))], "rounds": None, "size_mib": None,
            "piece_kib": 1024, "cases": [], "quick": False, "clients": False, "room": False, "work": None, "tick_ms": 0,
            "run_timeout": RUN_TIMEOUT_S}
    i = 1
    while i < len(argv):
        arg = argv[i]
        value = argv[i + 1] if i + 1 < len(argv) else None
        if arg in ("--quick", "--clients", "--room"):
            opts[arg[2:]] = True
            i += 1
            continue
        if value is None:
            print("missing value for %s" % arg, file=sys.stderr)
            return 2
        if arg == "--rounds":
            opts["rounds"] = int(value)
        elif arg == "--size-mib":
            opts["size_mib"] = int(value)
        elif arg == "--piece-kib":
            opts["piece_kib"] = int(value)
        elif arg == "--case":
            opts["cases"].append(value)
        elif arg == "--engine":
            name, _, path = value.partition("=")
            opts["engines"].append((name, os.path.abspath(path)))
        elif arg == "--work":
            opts["work"] = value
        elif arg == "--seeder-tick-ms":
            opts["tick_ms"] = int(value)
        elif arg == "--run-timeout":
            opts["run_timeout"] = int(value)
        else:
            print("unknown argument %s" % arg, file=sys.stderr)
            return 2
        i += 2
    quick = opts["quick"]
    opts["rounds"] = opts["rounds"] or (2 if quick else 5)
    opts["size_mib"] = opts["size_mib"] or (64 if quick else 256)
    opts["cases"] = opts["cases"] or (CLIENT_CASES if opts["clients"] else ROOM_CASES if opts["room"]
                                      else QUICK_CASES if quick else DEFAULT_CASES)
    opts["rate_seconds"] = 2 if quick else 4
    work = opts["work"] or tempfile.mkdtemp(prefix="slow-swarm-")
    os.makedirs(work, exist_ok=True)
    try:
        log("file_MiB %d piece_KiB %d rounds %d seeder_tick_ms %s" % (
            opts["size_mib"], opts["piece_kib"], opts["rounds"], opts["tick_ms"] or "default"))
        for name, binary in opts["engines"]:
            log("engine %s %s" % (name, binary))
        swarm = Swarm(opts, work)
        summaries = []
        for spec in opts["cases"]:
            try:
                summaries.append(swarm.case(spec))
            except (RuntimeError, OSError, ValueError) as failure:
                log("error case %s: %s" % (spec, failure))
    finally:
        if not opts["work"]:
            shutil.rmtree(work, ignore_errors=True)
    log("")
    log("summary (medians, seconds)")
    for s in summaries:
        cols = ["%s=%.3f" % (k, v) for k, v in s.items() if isinstance(v, float)]
        log("%s load %s: %s" % (s["case"], s["load"], " ".join(cols)))
    return 0


def main():
    argv = sys.argv[1:]
    mode = argv[0] if argv else ""
    if mode == "--seeder":
        seeder(argv[1], argv[2], float(argv[3]), int(argv[4]), int(argv[5]))
    elif mode == "--silent-peer":
        silent_peer(argv[1], argv[2])
    elif mode == "--lt-stream":
        lt_stream(argv[1], argv[2], set(argv[3].split(",")), [int(p) for p in argv[4:]])
    elif mode == "--lt-rate":
        lt_rate(argv[1], argv[2], int(argv[3]), float(argv[4]))
    else:
        return driver(argv)
    return 0


if __name__ == "__main__":
    sys.exit(main())
