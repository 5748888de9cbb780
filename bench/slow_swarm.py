#!/usr/bin/python3
"""The opening and a far seek in a swarm of slow peers, the engine beside
libtorrent.

  slow_swarm.py [NAME=]STREAM_BENCH [--quick | --clients | --room | --drops | --uploads | --rotating]
                [--rounds N]
                [--size-mib N] [--piece-kib N] [--case SPEC]... [--engine NAME=STREAM_BENCH]... [--work DIR]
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
seconds after each leecher starts. "cdu8" is a seeder scripted here at 8 MB/s
that serves requests in order, announces a reqq of 2000 ("/qN": N, "/q0":
none) and chokes, drops every request it holds and unchokes at once: "/c7"
seven times at even steps of the file, "/cseek" at the first request for
the seek's piece; "/keep" keeps its queue through those chokes. MB is 10^6
bytes. "/rN" after a libtorrent seeder gives it one upload slot that moves on
every N seconds; "leech" is a libtorrent leecher of the swarm ("leech2": its
uploads at 2 MB/s), a fresh folder every run, started with the leecher
under test, dialing the seeders and the leechers before it.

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
peers (CLIENT_CASES). --room: a seeder taking 8 requests and a swarm of one
seeder of each kind (ROOM_CASES). --drops: the scripted seeder's chokes and
a move inside the seek's filling window (DROP_CASES). --uploads: a libtorrent
leecher fed only by the leecher under test while it streams (UPLOAD_CASES).
--rotating: a seeder with one upload slot moving on every 10 s among the
leecher under test and three libtorrent leechers (ROTATING_CASES).

Case options after commas: fresh, whole, noseek, cpu (README); "move" seeks
to 10 %, then, right after the seek's first bytes, reads from 7.5 MiB on to
the end (move_read_s); "blocks" puts each seeder behind a relay that counts
the blocks it sends (blocks_tr, blocks_seed, blocks_ar, blocks_cdu); "feed"
adds a libtorrent leecher that only the leecher under test knows of (no
tracker, no peer exchange; it dials no one): fed_MB is what it holds verified
when the leecher under test has the whole file (its total_s), fed_share that
over the file, fed_stall_s its longest wait for a piece until then (from its
first), fed_done_s when it had everything (from the start of the run).
With the swarm's leechers (SWARM_KEYS): leech_from_tested_MB, what the
leechers got from the leecher under test by their per-peer counters;
leech_to_tested_MB what they gave it; leechers_done_s when the last of them
had everything; seed_to_tested_MB, slot_turns, slot_s what the seeder sent
the leecher under test, its turns in the slot and its seconds there.

Internal modes (one process each): --seeder, --scripted-seeder, --relay,
--silent-peer, --downstream, --swarm-leecher, --lt-stream, --lt-rate.
"""
import asyncio
import collections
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
# A seeder scripted here that chokes, drops every request it holds and
# unchokes at once: seven times over a whole read, or at the first request
# for the seek's piece; the same with no reqq announced, and one that keeps
# its queue through the choke. Then a move inside the seek's filling window
# in the mixed swarm, each seeder's blocks counted.
DROP_CASES = ["cdu8/c7@1024:64,fresh,whole,noseek", "cdu8/c7/q0@1024:64,fresh,whole,noseek",
              "cdu8/cseek@1024:64,fresh", "cdu8/cseek/q0@1024:64,fresh",
              "cdu2/c7/keep@1024:64,fresh,whole,noseek", "tr4+4+ar4@1024:128,fresh,move,blocks"]
# A libtorrent leecher fed only by the leecher under test, which streams the
# whole file from one libtorrent seeder at 4 MB/s: libtorrent asks up to 500
# blocks of a peer it downloads from quickly.
UPLOAD_CASES = ["4@1024:128,fresh,whole,noseek,feed"]
# A seeder at 4 MB/s with one upload slot moving on every 10 s among the
# leecher under test and three libtorrent leechers, which trade among
# themselves and with it: the sooner they finish, the sooner the slot comes
# back. The leechers' uploads unlimited, then at 2 MB/s each.
ROTATING_CASES = ["4/r10+3xleech@1024:128,fresh,whole,noseek", "4/r10+3xleech2@1024:128,fresh,whole,noseek"]
SEEDING_KINDS = ("seed", "cdu", "tr", "ar")
# What the scripted seeder counts per run: requests it had queued when a
# choke dropped them, received while choking, asked again while queued or
# after being sent, dropped ones asked again, its chokes, its seconds
# unchoked with nothing asked (from the first request; the end of a read
# left out), and from each dropping choke to the first dropped block asked
# again (mean, largest).
SCRIPTED_KEYS = ("choke_dropped", "choked_requests", "duplicate_requests", "reasked", "events", "idle_s",
                 "reask_wait_s", "reask_wait_max_s")
RUN_MAXIMA = ("reask_wait_max_s", "leech_done_at")  # per process: fresh peers only
SCRIPT_ROOM = 2000  # the scripted seeder's reqq unless the case names one: above the engine's 500
SCRIPT_BURST_S = 0.02  # how far its limiter may fall behind before it sends back to back
MOVE_SEEK_FRACTION = 0.1
MOVE_BYTES = 7864320  # 7.5 MiB on: inside the 8 MiB window the seek made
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


def limited_session(settings):
    """A libtorrent session whose rate limits hold for every peer.
    libtorrent puts loopback and LAN peers in its local class, which no
    limit applies to: every address goes to the global class instead."""
    ses = lt.session(settings)
    everyone = lt.ip_filter()
    everyone.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
    ses.set_peer_class_filter(everyone)
    return ses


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

def seeder(torrent, data_dir, rate, tick_ms, request_queue, slot_s=0):
    """A seed-mode libtorrent session limited to `rate` bytes/s (0: none),
    taking at most `request_queue` requests (0: libtorrent's default); with
    `slot_s` one upload slot that moves on every `slot_s` seconds."""
    settings = dict(SESSION_BASE, listen_interfaces="127.0.0.1:0", upload_rate_limit=int(rate))
    if request_queue > 0:
        # Requests beyond it are dropped without a word (no Fast extension
        # reject for them).
        settings["max_allowed_in_request_queue"] = request_queue
    if slot_s > 0:
        settings.update(rotating_slot_settings(slot_s))
    if tick_ms > 0:
        # The limiter hands out its quota once a tick (500 ms by default): a
        # limited seeder sends in bursts that far apart.
        settings["tick_interval"] = tick_ms
    settings["alert_mask"] = lt.alert.category_t.stats_notification
    ses = limited_session(settings)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = data_dir
    params.flags |= lt.torrent_flags.seed_mode
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    handle = ses.add_torrent(params)
    while not handle.status().is_seeding:
        time.sleep(0.02)
    tally = PeerTally(handle) if slot_s > 0 else None
    log("LISTENING %d" % ses.listen_port())
    # "sent" asks for the payload bytes sent so far and the requests dropped
    # for want of room ("incoming request queue full"), with a rotating slot
    # also what the leecher under test got, its turns in the slot and its
    # seconds there; stdin closing ends it.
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
            tested = " %d %d %.1f" % tally.figures()[1:] if tally else ""
            log("SENT %d %d%s" % (handle.status().total_payload_upload, dropped, tested))
    if tally:
        tally.stop()


# The swarm's own libtorrent peers (a seeder with a rotating slot, the
# leechers beside the one under test) start their peer ids with this: any
# other peer they count is the leecher under test.
SWARM_FINGERPRINT = "-SW0001-"
TALLY_STEP_S = 0.1


def rotating_slot_settings(slot_s):
    """One upload slot moving on every `slot_s` seconds. libtorrent's
    round-robin seed choker keeps a peer unchoked for a minute at least;
    its optimistic unchoke moves every optimistic_unchoke_interval to the
    interested peer that has waited longest, and with one slot and one
    optimistic slot it is the only unchoke there is once it has begun. No
    allowed-fast pieces (5 a peer by default): a choked peer gets nothing."""
    return {"unchoke_slots_limit": 1, "num_optimistic_unchoke_slots": 1, "optimistic_unchoke_interval": slot_s,
            "unchoke_interval": slot_s, "allowed_fast_set_size": 0, "peer_fingerprint": SWARM_FINGERPRINT}


class PeerTally:
    """What one torrent exchanged with the peers outside the swarm (the
    leecher under test), sampled every TALLY_STEP_S from libtorrent's
    per-peer counters: a connection's last figures stay counted once it has
    closed. Also its turns unchoked by us and its seconds unchoked."""

    def __init__(self, handle):
        self.handle = handle
        self.lock = threading.Lock()
        self.conns = {}  # (ip, port) -> [bytes from it, bytes to it]
        self.turns, self.unchoked_s, self.was_unchoked = 0, 0.0, set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def stop(self):
        # A thread still in libtorrent as the interpreter ends aborts it.
        self.done.set()
        self.thread.join()

    def watch(self):
        while not self.done.is_set():
            try:
                infos = self.handle.get_peer_info()
            except RuntimeError:
                infos = []
            with self.lock:
                now_unchoked = set()
                for info in infos:
                    if info.pid.to_bytes().startswith(SWARM_FINGERPRINT.encode()):
                        continue
                    key = tuple(info.ip)
                    seen = self.conns.setdefault(key, [0, 0])
                    seen[0] = max(seen[0], info.total_download)
                    seen[1] = max(seen[1], info.total_upload)
                    if not info.flags & lt.peer_info.choked:
                        now_unchoked.add(key)
                self.turns += len(now_unchoked - self.was_unchoked)
                self.unchoked_s += TALLY_STEP_S * len(now_unchoked)
                self.was_unchoked = now_unchoked
            self.done.wait(TALLY_STEP_S)

    def figures(self):
        """-> (bytes from it, bytes to it, turns unchoked, seconds unchoked)"""
        with self.lock:
            return (sum(c[0] for c in self.conns.values()), sum(c[1] for c in self.conns.values()),
                    self.turns, self.unchoked_s)


def swarm_leecher(torrent, save, rate):
    """A libtorrent leecher of the swarm, its upload limited to `rate`
    bytes/s (0: none). It starts on "go PORT..." (dialing those peers) and
    answers "stats" with what it got from and gave the leecher under test,
    what it holds verified and when it had everything (time.monotonic(),
    -1: not yet)."""
    settings = dict(SESSION_BASE, listen_interfaces="127.0.0.1:0", upload_rate_limit=int(rate),
                    peer_fingerprint=SWARM_FINGERPRINT)
    ses = limited_session(settings)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = save
    # The swarm is wired by the driver: each leecher knows the seeder and
    # the leechers started before it; the leecher under test dials them all.
    params.flags |= lt.torrent_flags.disable_pex
    state = {"done_at": -1.0, "handle": None, "tally": None}
    ending = threading.Event()

    def watch():
        while not ending.is_set():
            handle = state["handle"]
            if handle is not None and state["done_at"] < 0 and handle.status().is_seeding:
                state["done_at"] = time.monotonic()
            ending.wait(0.01)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    log("LISTENING %d" % ses.listen_port())
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == "go" and state["handle"] is None:
            handle = ses.add_torrent(params)
            state["tally"] = PeerTally(handle)
            for port in words[1:]:
                handle.connect_peer(("127.0.0.1", int(port)))
            state["handle"] = handle
        elif words == ["stats"]:
            handle, tally = state["handle"], state["tally"]
            got, gave = tally.figures()[:2] if tally else (0, 0)
            held = handle.status().total_wanted_done if handle else 0
            log("STATS leech_from_tested=%d leech_to_tested=%d leech_held=%d leechers_done=%d leech_done_at=%.3f" % (
                got, gave, held, int(state["done_at"] >= 0), state["done_at"]))
    ending.set()
    watcher.join()
    if state["tally"]:
        state["tally"].stop()


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"


def wire_message(kind, body=b""):
    return struct.pack(">IB", 1 + len(body), kind) + body


CHOKE, UNCHOKE, INTERESTED, BITFIELD, REQUEST, PIECE, CANCEL, EXTENDED = 0, 1, 2, 5, 6, 7, 8, 20
PROTOCOL = b"\x13BitTorrent protocol"


def full_bitfield(pieces):
    bitfield = bytearray(b"\xff" * ((pieces + 7) // 8))
    if pieces % 8:
        bitfield[-1] = (0xff << (8 - pieces % 8)) & 0xff
    return bytes(bitfield)


class ScriptedStats:
    """What the scripted seeder saw, for the whole process (one leecher per
    process when the case starts fresh peers)."""
    KEYS = ("sent", "requests", "choke_dropped", "choked_requests", "duplicate_requests", "reasked",
            "over_room", "events", "idle_s", "reask_wait_total_s", "reask_waits", "reask_wait_max_s")

    def __init__(self):
        for key in self.KEYS:
            setattr(self, key, 0)

    def line(self):
        return "STATS " + " ".join("%s=%s" % (k, getattr(self, k)) for k in self.KEYS)


class ScriptedConn:
    """One leecher at the scripted seeder: requests served in order at the
    seeder's rate, a choke that drops (or keeps) the queue and an unchoke at
    once when the script says so."""

    def __init__(self, seeder, writer):
        self.seeder, self.writer = seeder, writer
        self.loop = asyncio.get_running_loop()
        self.queue = collections.deque()
        self.queued = set()
        self.served, self.dropped = set(), set()
        self.choking = True
        self.wake = asyncio.Event()
        self.idle_from = None  # unchoked with nothing to send since then
        self.reask_from = None  # the last choke dropped blocks at this time
        self.seen_request = False

    def unchoke(self):
        if self.choking:
            self.choking = False
            self.writer.write(wire_message(UNCHOKE))
            self.wake.set()

    def request(self, index, begin, length):
        st, now = self.seeder.stats, self.loop.time()
        st.requests += 1
        self.seen_request = True
        if self.idle_from is not None:
            st.idle_s += now - self.idle_from
            self.idle_from = None
        key = (index, begin)
        if self.choking:
            st.choked_requests += 1
            return
        if key in self.dropped:
            st.reasked += 1
            self.dropped.discard(key)
            if self.reask_from is not None:
                wait = now - self.reask_from
                st.reask_wait_total_s += wait
                st.reask_waits += 1
                st.reask_wait_max_s = max(st.reask_wait_max_s, wait)
                self.reask_from = None
        elif key in self.queued:
            # Asked again while waiting its turn: once is enough.
            st.duplicate_requests += 1
            return
        elif key in self.served:
            st.duplicate_requests += 1
        if len(self.queue) >= self.seeder.room:
            # Past its room, dropped without a word, as libtorrent does.
            st.over_room += 1
            return
        self.queue.append((index, begin, length))
        self.queued.add(key)
        self.wake.set()
        if index == self.seeder.seek_piece and not self.seeder.seek_fired:
            self.seeder.seek_fired = True
            self.choke_and_unchoke()

    def cancel(self, index, begin, length):
        if (index, begin) in self.queued:
            self.queued.discard((index, begin))
            self.queue.remove((index, begin, length))

    def choke_and_unchoke(self):
        st = self.seeder.stats
        st.events += 1
        self.writer.write(wire_message(CHOKE))
        if not self.seeder.keep and self.queue:
            st.choke_dropped += len(self.queue)
            self.dropped.update(self.queued)
            self.queue.clear()
            self.queued.clear()
            self.reask_from = self.loop.time()
        self.writer.write(wire_message(UNCHOKE))

    async def send(self):
        seeder = self.seeder
        next_at = self.loop.time()
        while True:
            if not self.queue or self.choking:
                if self.seen_request and not self.choking and self.idle_from is None:
                    self.idle_from = self.loop.time()
                self.wake.clear()
                await self.wake.wait()
                continue
            now = self.loop.time()
            next_at = max(next_at, now - SCRIPT_BURST_S)
            if next_at > now:
                await asyncio.sleep(next_at - now)
                continue  # what heads the queue may have changed meanwhile
            index, begin, length = self.queue.popleft()
            self.queued.discard((index, begin))
            data = os.pread(seeder.fd, length, index * seeder.piece + begin)
            self.writer.write(struct.pack(">IBII", 9 + len(data), PIECE, index, begin) + data)
            self.served.add((index, begin))
            next_at += len(data) / seeder.rate if seeder.rate > 0 else 0.0
            seeder.stats.sent += len(data)
            while seeder.thresholds and seeder.stats.sent >= seeder.thresholds[0]:
                seeder.thresholds.pop(0)
                self.choke_and_unchoke()
            await self.writer.drain()


class ScriptedSeeder:
    def __init__(self, torrent, data_dir, rate, room, announce, chokes, seek_piece, keep):
        info = lt.torrent_info(torrent)
        self.info_hash = info.info_hashes().v1.to_bytes()
        self.piece, self.size = info.piece_length(), info.total_size()
        self.bitfield = full_bitfield(info.num_pieces())
        self.fd = os.open(os.path.join(data_dir, info.files().file_path(0)), os.O_RDONLY)
        self.rate, self.room, self.keep = rate, room, keep
        handshake = {"m": {}, "v": "slow_swarm scripted seeder"}
        if announce:
            handshake["reqq"] = room
        self.extended = wire_message(EXTENDED, b"\x00" + bencode(handshake))
        # The chokes fall at even steps of the bytes sent over the file.
        self.thresholds = [self.size * k // (chokes + 1) for k in range(1, chokes + 1)]
        self.seek_piece, self.seek_fired = seek_piece, False
        self.peer_id = b"-SS0001-" + os.urandom(6).hex().encode()
        self.stats = ScriptedStats()

    async def serve(self, reader, writer):
        writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sender = None
        try:
            hello = await reader.readexactly(68)
            if hello[:20] != PROTOCOL or hello[28:48] != self.info_hash:
                return
            # The extension protocol only: without the Fast extension a choke
            # drops what was asked without a word.
            reserved = bytes([0, 0, 0, 0, 0, 0x10, 0, 0])
            writer.write(PROTOCOL + reserved + self.info_hash + self.peer_id)
            writer.write(wire_message(BITFIELD, self.bitfield))
            if hello[25] & 0x10:
                writer.write(self.extended)
            conn = ScriptedConn(self, writer)
            sender = asyncio.ensure_future(conn.send())
            while True:
                length = struct.unpack(">I", await reader.readexactly(4))[0]
                if length == 0:
                    continue
                body = await reader.readexactly(length)
                if body[0] == INTERESTED:
                    conn.unchoke()
                elif body[0] == REQUEST and length == 13:
                    conn.request(*struct.unpack(">III", body[1:13]))
                elif body[0] == CANCEL and length == 13:
                    conn.cancel(*struct.unpack(">III", body[1:13]))
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            pass
        finally:
            if sender:
                sender.cancel()
            writer.close()


def scripted_seeder(torrent, data_dir, rate, room, announce, chokes, seek_piece, keep):
    """A seeder speaking the wire protocol itself at `rate` bytes/s, taking
    `room` requests (announced as reqq unless `announce` is 0), that chokes,
    drops its queue (unless `keep`) and unchokes at once `chokes` times over
    the file and at the first request for `seek_piece` (-1: none)."""
    seeder = ScriptedSeeder(torrent, data_dir, rate, room, announce, chokes, seek_piece, keep)

    async def main():
        server = await asyncio.start_server(seeder.serve, "127.0.0.1", 0)
        log("LISTENING %d" % server.sockets[0].getsockname()[1])
        await answer_stats(lambda: seeder.stats.line())
        server.close()

    asyncio.run(main())


async def answer_stats(line):
    """Answers each "sent" on stdin with line(), until stdin closes."""
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        asked = await reader.readline()
        if not asked:
            return
        if asked.strip() == b"sent":
            log(line())


class PieceCounter:
    """Counts the piece messages in one direction of a plain (unencrypted)
    peer connection, its handshake first."""

    def __init__(self):
        self.handshake_left, self.header, self.skip = 68, b"", 0
        self.blocks, self.readable = 0, True

    def feed(self, data):
        at = 0
        while at < len(data) and self.readable:
            if self.handshake_left:
                if self.handshake_left == 68 and data[at] != 19:
                    self.readable = False  # encrypted: nothing to count
                    return
                take = min(self.handshake_left, len(data) - at)
                self.handshake_left -= take
                at += take
            elif self.skip:
                take = min(self.skip, len(data) - at)
                self.skip -= take
                at += take
            else:
                take = min(5 - len(self.header), len(data) - at)
                self.header += data[at:at + take]
                at += take
                if len(self.header) >= 4 and struct.unpack(">I", self.header[:4])[0] == 0:
                    self.header = self.header[4:]  # keep-alive
                elif len(self.header) == 5:
                    length, kind = struct.unpack(">IB", self.header)
                    self.blocks += kind == PIECE
                    self.skip, self.header = length - 1, b""


def relay(port):
    """Passes every connection on to the peer at `port` on 127.0.0.1,
    counting the blocks that peer sends."""
    counters = []

    async def pump(reader, writer, counter):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                if counter:
                    counter.feed(data)
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass

    async def serve(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            writer.close()
            return
        for w in (writer, up_writer):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        counter = PieceCounter()
        counters.append(counter)
        pumps = [asyncio.ensure_future(pump(reader, up_writer, None)),
                 asyncio.ensure_future(pump(up_reader, writer, counter))]
        await asyncio.wait(pumps, return_when=asyncio.FIRST_COMPLETED)
        for task in pumps:
            task.cancel()
        writer.close()
        up_writer.close()

    def line():
        readable = all(c.readable for c in counters)
        return "STATS blocks=%d" % (sum(c.blocks for c in counters) if readable else -1)

    async def main():
        server = await asyncio.start_server(serve, "127.0.0.1", 0)
        log("LISTENING %d" % server.sockets[0].getsockname()[1])
        await answer_stats(line)
        server.close()

    asyncio.run(main())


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


def downstream(torrent, save):
    """A libtorrent leecher that dials no one and tells no one of others: it
    gets what the peers that dial it send. Answers "at T" (a time of
    time.monotonic(), which every process shares) with "GOT <bytes verified
    by then> <longest wait for a piece, from the first, until then>", and
    "stats" with "STATS done_at=<when it had everything, -1: not yet>
    peers_max=<the most peers it had at once>"."""
    ses, info, params = leecher_session(torrent, save)
    params.flags |= lt.torrent_flags.disable_pex
    handle = ses.add_torrent(params)
    samples = []  # (time, bytes verified), one per change
    state = {"done_at": -1.0, "peers_max": 0}
    lock = threading.Lock()

    def watch():
        while True:
            status = handle.status()
            now = time.monotonic()
            with lock:
                if not samples or samples[-1][1] != status.total_wanted_done:
                    samples.append((now, status.total_wanted_done))
                state["peers_max"] = max(state["peers_max"], status.num_peers)
                if status.is_seeding and state["done_at"] < 0:
                    state["done_at"] = now
            time.sleep(0.01)

    threading.Thread(target=watch, daemon=True).start()
    log("LISTENING %d" % ses.listen_port())
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "at":
            until = float(words[1])
            with lock:
                seen = [sample for sample in samples if sample[0] <= until]
            got = seen[-1][1] if seen else 0
            # From its first bytes on: the longest time without a new piece.
            changes = [t for t, done in seen if done > 0] + [until]
            stall = max((b - a for a, b in zip(changes, changes[1:])), default=0.0)
            log("GOT %d %.3f" % (got, stall))
        elif words == ["stats"]:
            with lock:
                log("STATS done_at=%.3f peers_max=%d" % (state["done_at"], state["peers_max"]))


def wait_for_stdin_close():
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 1.0)
        if ready and not sys.stdin.buffer.read1(1):
            return


def leecher_session(torrent, save, plain=False):
    settings = dict(SESSION_BASE, listen_interfaces="127.0.0.1:0")
    if plain:
        # Unencrypted, as the engine speaks: a relay can count the blocks.
        settings.update(out_enc_policy=int(lt.enc_policy.disabled), in_enc_policy=int(lt.enc_policy.disabled))
    ses = lt.session(settings)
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
    "noseek"), then with "whole" the rest in order to the last piece. With
    "move" the seek goes to 10 % and, once its first piece is in, the
    player moves 7.5 MiB on and reads from there to the end."""
    ses, info, params = leecher_session(torrent, save, plain="blocks" in options)
    if "feed" in options:
        # The leecher it feeds must not learn of the seeders from it.
        params.flags |= lt.torrent_flags.disable_pex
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
        seek_at = int(seek_fraction(options) * size)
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
        if "move" in options:
            lt_move(handle, size, piece, seek_at, seek_window, deadline)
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


def lt_move(handle, size, piece, seek_at, seek_window, deadline):
    """The player moves on inside the seek's window: the pieces it passed
    lose their deadlines, the new window gets them, and the rest follows
    in order to the end."""
    log("move_window_in %d" % int(all(handle.have_piece(p) for p in seek_window)))
    move_at = min(seek_at + MOVE_BYTES, size - 1)
    moved = time.monotonic()
    for p in seek_window:
        if p < move_at // piece:
            handle.reset_piece_deadline(p)
    window = window_pieces(size, piece, move_at, OPENING_BYTES)
    for k, p in enumerate(window):
        handle.set_piece_deadline(p, k * DEADLINE_STEP_MS)
    handle.set_flags(lt.torrent_flags.sequential_download)
    wait_pieces(handle, window[:1], deadline)
    log("move_first_byte_s %.3f" % (time.monotonic() - moved))
    wait_pieces(handle, range(move_at // piece, (size - 1) // piece + 1), deadline)
    elapsed = time.monotonic() - moved
    log("move_read_s %.3f" % elapsed)
    log("move_MBps %.3f" % ((size - move_at) / MB / elapsed))


def seek_fraction(options):
    return MOVE_SEEK_FRACTION if "move" in options else SEEK_FRACTION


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


def start_helper(args, what):
    """One of this script's own peer processes; -> (process, its port)."""
    proc = subprocess.Popen([PY, os.path.abspath(__file__)] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "LISTENING":
        stop_helper(proc)
        raise RuntimeError("a %s did not start" % what)
    return proc, int(line[1])


def stop_helper(proc):
    # stdin closing ends it; only the process started here, by its id.
    if proc.poll() is None:
        try:
            proc.stdin.close()
        except OSError:
            pass
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def ask_line(proc, line):
    """A helper's answer to one line, split; None once it has ended."""
    if proc.poll() is not None:
        return None
    try:
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
        return proc.stdout.readline().split()
    except (OSError, ValueError):
        return None


def send_line(proc, line):
    """One line to a helper that answers nothing."""
    try:
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
    except (OSError, ValueError):
        pass


def ask_stats(proc):
    """A helper's answer to "sent", split; None once it has ended."""
    if proc.poll() is not None:
        return None
    try:
        proc.stdin.write("sent\n")
        proc.stdin.flush()
        return proc.stdout.readline().split()
    except (OSError, ValueError):
        return None


class Peer:
    def __init__(self, kind, rate, args, request_queue=0, work=None, leave_s=0.0, relay=False, slot_s=0):
        self.kind, self.rate, self.request_queue, self.leave_s = kind, rate, request_queue, leave_s
        self.slot_s = slot_s
        # What the peer has counted so far (see counts()).
        self.counters = {}
        self.relay = None
        if kind == "tr":
            self.start_transmission(args, work)
        elif kind == "ar":
            self.start_aria2(args)
        else:
            self.proc, self.port = start_helper(args, "%s peer" % kind)
        self.started = time.monotonic()
        if relay:
            try:
                self.relay, self.port = start_helper(["--relay", str(self.port)], "relay")
            except RuntimeError:
                self.stop()
                raise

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

    def counts(self):
        """What this peer has counted so far, the last answer kept once it
        has gone: payload bytes sent ("sent") and requests dropped for want
        of room ("dropped_requests") by a libtorrent or scripted seeder, what
        the scripted seeder saw (ScriptedStats), the blocks its relay passed
        on ("blocks_<kind>"); a seeder with a rotating slot and the swarm's
        leechers: what they exchanged with the leecher under test."""
        line = ask_stats(self.proc) if self.kind in ("seed", "cdu") else None
        if self.kind == "leech":
            line = ask_line(self.proc, "stats")
        if line and line[0] == "SENT" and len(line) in (3, 6):
            self.counters.update(sent=float(line[1]), dropped_requests=float(line[2]))
            if len(line) == 6:
                self.counters.update(seed_to_tested=float(line[3]), slot_turns=float(line[4]),
                                     slot_s=float(line[5]))
        elif line and line[0] == "STATS" and self.kind == "leech":
            self.counters.update({key: float(value) for key, value in (item.split("=", 1) for item in line[1:])})
        elif line and line[0] == "STATS":
            seen = dict(item.split("=", 1) for item in line[1:])
            self.counters.update({key: float(value) for key, value in seen.items()})
            self.counters["dropped_requests"] = self.counters.pop("over_room")
        line = ask_stats(self.relay) if self.relay else None
        if line and line[0] == "STATS":
            self.counters["blocks_" + self.kind] = float(line[1].split("=", 1)[1])
        return self.counters

    def stop(self):
        if self.relay:
            stop_helper(self.relay)
        if self.kind in ("tr", "ar"):
            # Only the process started here, by its id.
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)  # timeout passes it on
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        else:
            stop_helper(self.proc)
        if self.kind == "tr":
            shutil.rmtree(self.config, ignore_errors=True)


# One peer of a case: `queue` is a libtorrent seeder's request limit or the
# scripted seeder's room (None: the default, 0: the scripted seeder announces
# none); `chokes`, `at_seek` and `keep` are the scripted seeder's; `slot_s`
# a libtorrent seeder's one rotating upload slot.
PeerSpec = collections.namedtuple("PeerSpec", "kind rate queue leave_s chokes at_seek keep slot_s",
                                  defaults=(None, 0.0, 0, False, False, 0))


def parse_case(spec):
    """"PEERS[@PIECE_KIB[:SIZE_MIB]][,OPTION]..." -> (peers, piece KiB or
    None, size MiB or None, options)."""
    head, *options = spec.split(",")
    for option in options:
        if option not in ("fresh", "whole", "noseek", "cpu", "move", "blocks", "feed"):
            raise ValueError("unknown case option %s" % option)
    if "move" in options and ("whole" in options or "noseek" in options):
        raise ValueError("move reads from the move to the end: no whole, no noseek")
    if "feed" in options and "whole" not in options:
        raise ValueError("feed measures the fed leecher at the end of a whole read: whole")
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
        term, *modifiers = term.split("/")
        count, _, what = term.rpartition("x")
        count = int(count) if count else 1
        scripted = what.startswith("cdu")
        queue, chokes, at_seek, keep, slot_s = None, 0, False, False, 0
        for modifier in modifiers:
            if modifier.startswith("q") and modifier[1:].isdigit():
                queue = int(modifier[1:])
            elif not scripted and modifier.startswith("r") and modifier[1:].isdigit():
                slot_s = int(modifier[1:])
            elif scripted and modifier == "cseek":
                at_seek = True
            elif scripted and modifier.startswith("c") and modifier[1:].isdigit():
                chokes = int(modifier[1:])
            elif scripted and modifier == "keep":
                keep = True
            else:
                raise ValueError("unknown peer modifier /%s in %s" % (modifier, term))
        if what in ("silent", "mute"):
            peers += [PeerSpec(what, 0.0, None, leave_s)] * count
        elif what.startswith("leech"):
            if "fresh" not in options:
                raise ValueError("the swarm's leechers must start afresh for every run: fresh")
            peers += [PeerSpec("leech", float(what[5:] or 0) * MB, None, leave_s)] * count
        elif what[:2] in ("tr", "ar"):
            peers += [PeerSpec(what[:2], float(what[2:] or 0) * MB, None, leave_s)] * count
        elif scripted:
            peers += [PeerSpec("cdu", float(what[3:] or 0) * MB, queue, leave_s, chokes, at_seek, keep)] * count
        elif what == "inf":
            peers += [PeerSpec("seed", 0.0, queue, leave_s, slot_s=slot_s)] * count
        else:
            peers += [PeerSpec("seed", float(what) * MB, queue, leave_s, slot_s=slot_s)] * count
    return peers, piece_kib, size_mib, set(options)


def figures(output):
    out = {}
    for line in (output or "").splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].endswith("_sha256"):
            out[parts[0]] = parts[1]
        elif len(parts) == 2:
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
        self.hashes = {}

    def use_torrent(self, piece_kib, size_mib):
        key = (piece_kib, size_mib)
        if key not in self.torrents:
            folder = os.path.join(self.work, "t%d-%d" % key)
            os.makedirs(folder, exist_ok=True)
            self.torrents[key] = make_torrent(folder, size_mib, piece_kib)
        self.torrent, self.data_dir = self.torrents[key]
        info = lt.torrent_info(self.torrent)
        self.size, self.piece = info.total_size(), info.piece_length()

    def source_sha256(self, offset):
        """SHA-256 of the seeded file from `offset` to its end."""
        key = (self.torrent, int(offset))
        if key not in self.hashes:
            sha = hashlib.sha256()
            with open(os.path.join(self.data_dir, "film.mkv"), "rb") as source:
                source.seek(int(offset))
                for chunk in iter(lambda: source.read(1 << 20), b""):
                    sha.update(chunk)
            self.hashes[key] = sha.hexdigest()
        return self.hashes[key]

    def leech_dir(self):
        path = os.path.join(self.work, "leech")
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def engine_round(self, binary, ports, options):
        timeout = self.opts["run_timeout"]
        args = [binary, "--torrent", self.torrent, "--timeout", str(timeout), "--dir", self.leech_dir()]
        if "noseek" not in options:
            args += ["--seek", str(seek_fraction(options))]
        if "move" in options:
            args += ["--move", str(MOVE_BYTES)]
        if "whole" not in options:
            args += ["--no-download"]
        else:
            # Hashed as read: the whole file must be the source, byte for byte.
            args += ["--fetch", os.devnull]
        for port in ports:
            args += ["--peer", "127.0.0.1:%d" % port]
        return run(args, "stream_bench", timeout)

    def start_downstream(self):
        """A fresh fed leecher with an empty folder: (process, port)."""
        save = os.path.join(self.work, "fed")
        shutil.rmtree(save, ignore_errors=True)
        os.makedirs(save)
        return start_helper(["--downstream", self.torrent, save], "fed leecher")

    def fed_figures(self, proc, started, got):
        """What the fed leecher held when the leecher under test had the
        whole file (started + its total_s), and when it had everything."""
        out = {}
        stats = ask_line(proc, "stats")
        if stats and stats[0] == "STATS":
            seen = dict(item.split("=", 1) for item in stats[1:])
            done_at = float(seen["done_at"])
            if done_at >= 0:
                out["fed_done_s"] = done_at - started
            out["fed_peers_max"] = float(seen["peers_max"])
        if "total_s" in got:
            line = ask_line(proc, "at %.6f" % (started + got["total_s"]))
            if line and line[0] == "GOT":
                out["fed_MB"] = float(line[1]) / MB
                out["fed_share"] = float(line[1]) / self.size
                out["fed_stall_s"] = float(line[2])
        return out

    def lt_round(self, ports, options):
        timeout = self.opts["run_timeout"]
        env = dict(os.environ, SLOW_SWARM_TIMEOUT=str(timeout))
        return run([PY, os.path.abspath(__file__), "--lt-stream", self.torrent, self.leech_dir(),
                    ",".join(sorted(options)) or "-"] + [str(p) for p in ports], "libtorrent stream", timeout, env)

    def start_peers(self, peers_spec, options):
        peers = []
        # With "blocks" each seeder sits behind a relay that counts its blocks.
        relay = "blocks" in options
        seek_piece = int(seek_fraction(options) * self.size) // self.piece
        try:
            for p in peers_spec:
                kind, rate, leave_s = p.kind, p.rate, p.leave_s
                if kind == "seed":
                    queue = p.queue or 0
                    peers.append(Peer(kind, rate, ["--seeder", self.torrent, self.data_dir, str(rate),
                                                   str(self.opts["tick_ms"]), str(queue), str(p.slot_s)], queue,
                                      leave_s=leave_s, relay=relay, slot_s=p.slot_s))
                elif kind == "leech":
                    save = os.path.join(self.work, "swarm-leech-%d" % len(peers))
                    shutil.rmtree(save, ignore_errors=True)
                    os.makedirs(save)
                    peers.append(Peer(kind, rate, ["--swarm-leecher", self.torrent, save, str(rate)]))
                elif kind == "cdu":
                    room = SCRIPT_ROOM if not p.queue else p.queue
                    peers.append(Peer(kind, rate, [
                        "--scripted-seeder", self.torrent, self.data_dir, str(rate), str(room),
                        str(int(p.queue != 0)), str(p.chokes), str(seek_piece if p.at_seek else -1),
                        str(int(p.keep))], room, leave_s=leave_s, relay=relay))
                elif kind in ("tr", "ar"):
                    peers.append(Peer(kind, rate, [self.torrent, self.data_dir], work=self.work, leave_s=leave_s,
                                      relay=relay))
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
        peers = self.start_peers(peers_spec, options)
        try:
            return self.measure(spec, peers_spec, options, peers)
        finally:
            stop_peers(peers)

    def measure(self, spec, peers_spec, options, kept_peers):
        """Runs the rounds, with `kept_peers` throughout or, when None, peers
        started afresh for every run."""
        fresh = kept_peers is None
        limited_spec = [p.rate for p in peers_spec if p.kind in SEEDING_KINDS and p.rate > 0]
        good_count = sum(1 for p in peers_spec if p.kind in SEEDING_KINDS)
        link = sum(limited_spec) if len(limited_spec) == good_count else 0.0
        ready_bytes = sum(piece_bytes(self.size, self.piece, i) for i in opening_order(self.size, self.piece))
        # The limiter counts protocol and IP overhead, and a loaded machine
        # may not keep up: the link as measured scales the limits by what the
        # first seeder really gave.
        measured_share = None
        # The scripted seeder's limiter is its own, exact on the payload; and
        # its chokes would fall into the check.
        if any(p.kind == "seed" and p.rate > 0 for p in peers_spec):
            peers = kept_peers if not fresh else self.start_peers(peers_spec, options)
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
                peers = kept_peers if not fresh else self.start_peers(peers_spec, options)
                try:
                    ports = [p.port for p in peers if not good_only or p.kind in SEEDING_KINDS]
                    fed = self.start_downstream() if "feed" in options else None
                    if fed:
                        ports.append(fed[1])
                    before = peer_counts(peers)
                    release_leechers(peers)
                    started = time.monotonic()
                    # Peers that leave mid-read (fresh ones only: a kept
                    # peer would be gone for the next leecher).
                    leaving = [threading.Timer(p.leave_s, p.stop) for p in peers if fresh and p.leave_s > 0]
                    for timer in leaving:
                        timer.start()
                    try:
                        got = go(ports)
                        if fed:
                            got.update(self.fed_figures(fed[0], started, got))
                    finally:
                        for timer in leaving:
                            timer.cancel()
                        if fed:
                            stop_helper(fed[0])
                    # What the seeders sent for this run, duplicates and
                    # blocks in flight at the end included; what they
                    # counted during it.
                    after = peer_counts(peers)
                    for key, value in after.items():
                        got[key] = value if key in RUN_MAXIMA else value - before.get(key, 0.0)
                    got["sent_MB"] = got.pop("sent", 0.0) / MB
                    swarm_figures(got, peers, started)
                    got.setdefault("dropped_requests", 0.0)
                    if got.get("reask_waits"):
                        got["reask_wait_s"] = got["reask_wait_total_s"] / got["reask_waits"]
                    if "move_sha256" in got:
                        got["move_bytes_ok"] = float(got.pop("move_sha256") == self.source_sha256(got["move_at"]))
                    if "fetched_sha256" in got:
                        got["bytes_ok"] = float(got.pop("fetched_sha256") == self.source_sha256(0))
                    return got
                finally:
                    if fresh:
                        stop_peers(peers)
            return turn

        leechers = [(name, with_peers(lambda ports, b=binary: self.engine_round(b, ports, options)))
                    for name, binary in self.opts["engines"]]
        if good_count + sum(1 for p in peers_spec if p.kind == "leech") < len(peers_spec):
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
                    # Transmission and aria2c do not say what they sent; a
                    # seeder among leechers sends to them too.
                    if got["sent_MB"] > 0 and not any(p.kind in ("tr", "ar", "leech") for p in peers_spec):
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
                        "ready_s", "seek_first_byte_s", "move_window_in", "move_first_byte_s", "move_read_s",
                        "move_bytes_ok", "bytes_ok", "total_s", "download_MBps", "peer_to_ready_s",
                        "all_peers_s", "first_block_s", "downloaded_MB", "sent_MB", "dropped_requests", "seek_piece_held",
                        "fed_MB", "fed_share", "fed_stall_s", "fed_done_s", "fed_peers_max",
                        "seek_piece_received_MB") + SWARM_KEYS + SCRIPTED_KEYS + tuple(sorted(
                            k for k in got if k.startswith("blocks_"))) + (
                        "cpu_s", "cpu_s_per_MiB", "load1") if k in got),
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
        blocks_keys = sorted({k for rows in results.values() for row in rows for k in row if k.startswith("blocks_")})
        keys = ("ready_s", "seek_first_byte_s", "total_s", "download_MBps", "extra_MB", "cpu_s_per_MiB",
                "fed_MB", "fed_share", "fed_stall_s", "fed_done_s") + SWARM_KEYS + (
                "dropped_requests", "move_first_byte_s", "move_read_s", "move_window_in", "move_bytes_ok",
                "bytes_ok") + SCRIPTED_KEYS + tuple(blocks_keys)
        # Against libtorrent and between builds: the times, rates and drops.
        ratio_keys = ("ready_s", "seek_first_byte_s", "total_s", "download_MBps", "cpu_s_per_MiB", "fed_share",
                      "leech_from_tested_MB", "leechers_done_s", "dropped_requests", "move_first_byte_s",
                      "move_read_s")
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
            for key in ratio_keys:
                mine, theirs = summary.get("%s %s" % (name, key)), summary.get("libtorrent %s" % key)
                if mine and theirs:
                    log("ratio %s_vs_libtorrent %s %.2f" % (name, key, mine / theirs))
        # Each engine against the first (a change against the build before it).
        for name in names[1:]:
            for key in ratio_keys:
                mine, theirs = summary.get("%s %s" % (names[0], key)), summary.get("%s %s" % (name, key))
                if mine and theirs:
                    log("ratio %s_vs_%s %s %.2f" % (names[0], name, key, mine / theirs))
        return summary


# What a run with the swarm's leechers and a rotating slot gives: the MB the
# three leechers got from the leecher under test and gave it, what they held
# at the end, when the last of them had everything (from the run's start,
# only when all did before the end), what the seeder sent the leecher under
# test, its turns in the slot and its seconds there.
SWARM_KEYS = ("leech_from_tested_MB", "leech_to_tested_MB", "leech_held_MB", "leechers_done", "leechers_done_s",
              "seed_to_tested_MB", "slot_turns", "slot_s")


# libtorrent unchokes the first interested peer at once when a slot is free
# (from its first unchoke round on, about a second after it starts), and
# moves its optimistic slot on a clock of its own from the session's start.
# The leechers set out at the same age of the seeder in every run, and a
# second before the leecher under test: one of them takes that first slot,
# whichever leecher is under test.
SLOT_PHASE_S = 2.0
LEECHER_LEAD_S = 1.0


def release_leechers(peers):
    """Starts the swarm's leechers, each dialing the seeders and the
    leechers before it; returns when the leecher under test may start."""
    leechers = [p for p in peers if p.kind == "leech"]
    if not leechers:
        return
    seeders = [p for p in peers if p.kind in SEEDING_KINDS]
    if any(p.slot_s for p in seeders):
        time.sleep(max(0.0, max(p.started for p in seeders) + SLOT_PHASE_S - time.monotonic()))
    dialed = [str(p.port) for p in seeders]
    for peer in leechers:
        send_line(peer.proc, " ".join(["go"] + dialed))
        dialed.append(str(peer.port))
    time.sleep(LEECHER_LEAD_S)


def swarm_figures(got, peers, started):
    for key in ("leech_from_tested", "leech_to_tested", "leech_held", "seed_to_tested"):
        if key in got:
            got[key + "_MB"] = got.pop(key) / MB
    done_at = got.pop("leech_done_at", None)
    leechers = sum(1 for p in peers if p.kind == "leech")
    if leechers and got.get("leechers_done") == leechers and done_at is not None:
        got["leechers_done_s"] = done_at - started


def peer_counts(peers):
    """The peers' counts added up (the largest for a run's maxima)."""
    total = {}
    for peer in peers:
        for key, value in peer.counts().items():
            total[key] = max(total.get(key, 0.0), value) if key in RUN_MAXIMA else total.get(key, 0.0) + value
    return total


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
            "piece_kib": 1024, "cases": [], "quick": False, "clients": False, "room": False, "drops": False,
            "uploads": False, "rotating": False,
            "work": None, "tick_ms": 0,
            "run_timeout": RUN_TIMEOUT_S}
    i = 1
    while i < len(argv):
        arg = argv[i]
        value = argv[i + 1] if i + 1 < len(argv) else None
        if arg in ("--quick", "--clients", "--room", "--drops", "--uploads", "--rotating"):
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
                                      else UPLOAD_CASES if opts["uploads"] else ROTATING_CASES if opts["rotating"]
                                      else DROP_CASES if opts["drops"] else QUICK_CASES if quick else DEFAULT_CASES)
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
        seeder(argv[1], argv[2], float(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]) if len(argv) > 6 else 0)
    elif mode == "--scripted-seeder":
        scripted_seeder(argv[1], argv[2], float(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]), int(argv[7]),
                        bool(int(argv[8])))
    elif mode == "--relay":
        relay(int(argv[1]))
    elif mode == "--downstream":
        downstream(argv[1], argv[2])
    elif mode == "--swarm-leecher":
        swarm_leecher(argv[1], argv[2], float(argv[3]))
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
