#!/usr/bin/python3
"""A stand-in for the video catalogue on 127.0.0.1, for screenshots and journeys.

Prints its port on the first line of standard output, then serves search
answers, item metadata, posters (plain PNGs drawn here), a .torrent and the
items' files until killed. Optional arguments: a video file served for every
item's video files (byte ranges honoured), and a file that logs each request
path, one per line (a search with its query), followed by its Range header
when it has one.

STUB_CATALOGUE_RATE=N in the environment sends video bodies at about N bytes
a second, so a download stays in flight long enough to be paused; unset, they
go out at once.

For pictures of the waiting and failed states:
STUB_CATALOGUE_EXTRA=N adds N archive reels to every collection's answer
and to text searches for "film" or "archive", so grids and shelves have more
than a large window shows (answers hold no more than the "rows" asked for);
STUB_CATALOGUE_HOLD=PATH: while that file exists, searches and item metadata
are held unanswered (answered once it is removed);
STUB_CATALOGUE_FAIL=PATH: while that file exists, searches answer 500.
"""
import json
import os
import re
import struct
import sys
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse, parse_qs

FILMS = [
    ("night_of_the_living_dead", "Night of the Living Dead", "1968", ["horror", "zombies", "feature film"]),
    ("his_girl_friday", "His Girl Friday", "1940", ["comedy", "newspaper", "feature film"]),
    ("the_general", "The General", "1926", ["silent film", "comedy", "trains"]),
    ("metropolis", "Metropolis", "1927", ["silent film", "science fiction"]),
    ("detour", "Detour", "1945", ["film noir", "crime", "feature film"]),
    ("charade", "Charade", "1963", ["thriller", "comedy", "feature film"]),
    ("nosferatu", "Nosferatu", "1922", ["silent film", "horror", "vampires"]),
    ("the_stranger", "The Stranger", "1946", ["film noir", "drama"]),
    ("plan_9", "Plan 9 from Outer Space", "1957", ["science fiction", "horror"]),
    ("gullivers_travels", "Gulliver's Travels", "1939", ["animation", "feature film"]),
    ("restricted_reel", "The Restricted Reel", "1951", ["newsreel", "documentary"]),
    ("matroska_only", "Only in Matroska", "1933", ["short film", "animation"]),
]
# Items whose files differ from the usual MP4, subtitle and torrent.
RESTRICTED = {"restricted_reel"}
OTHER_FORMATS_ONLY = {"matroska_only"}
# Items without a licence: the sheet shows its warning.
UNLICENSED = {"plan_9", "matroska_only"}
VIDEO = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None
LOG = open(sys.argv[2], "a", buffering=1) if len(sys.argv) > 2 else None
RATE = int(os.environ.get("STUB_CATALOGUE_RATE", "0") or 0)
EXTRA = [("archive_reel_%02d" % i, "Archive Reel %d" % i, str(1920 + i), ["archive film", "reel"])
         for i in range(1, int(os.environ.get("STUB_CATALOGUE_EXTRA", "0") or 0) + 1)]
HOLD = os.environ.get("STUB_CATALOGUE_HOLD", "")
FAIL = os.environ.get("STUB_CATALOGUE_FAIL", "")
# Throttled bodies go out in this many slices a second.
SLICES_PER_SECOND = 20
COLOURS = [(120, 40, 50), (40, 70, 110), (70, 90, 60), (100, 80, 40), (60, 50, 100)]


def png(width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def doc(film):
    ident, title, year, subjects = film
    d = {"identifier": ident, "title": title, "year": year, "subject": subjects,
         "downloads": 1000 + len(title) * 37, "creator": "Public domain",
         "description": "A film from the public domain collection."}
    if ident not in UNLICENSED:
        d["licenseurl"] = "https://creativecommons.org/publicdomain/mark/1.0/"
    if ident in RESTRICTED:
        d["access-restricted-item"] = "true"
    return d


def files(ident):
    if ident in OTHER_FORMATS_ONLY:
        return [{"name": ident + ".mkv", "format": "Matroska", "size": "912261120"},
                {"name": ident + ".ogv", "format": "Ogg Video"}]
    return [{"name": ident + ".mp4", "format": "h.264", "size": "734003200"},
            {"name": ident + "_512kb.mp4", "format": "512Kb MPEG4", "size": "201326592"},
            {"name": ident + ".mkv", "format": "Matroska", "size": "912261120"},
            {"name": ident + ".en.srt", "format": "SubRip", "size": "52000"},
            {"name": ident + "_archive.torrent", "format": "Archive BitTorrent", "size": "21000"}]


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"


def torrent(ident):
    piece = 262144
    info = {"name": ident, "piece length": piece, "pieces": b"\x00" * 20 * 3,
            "files": [{"path": [ident + ".mp4"], "length": piece * 2}, {"path": [ident + ".en.srt"], "length": 1000}]}
    return bencode({"announce": "http://127.0.0.1:1/announce", "info": info})


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, kind):
        try:
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a held answer the client stopped waiting for

    def send_video(self):
        stat = os.stat(VIDEO)
        size = stat.st_size
        # Validators as the real catalogue sends them, so a paused download
        # can ask for the rest of the same version.
        etag = '"%x-%x"' % (int(stat.st_mtime), size)
        modified = self.date_time_string(int(stat.st_mtime))
        start, end = 0, size - 1
        if_range = self.headers.get("If-Range")
        ranged = self.headers.get("Range", "").startswith("bytes=") and if_range in (None, etag, modified)
        if ranged:
            first, _, last = self.headers["Range"][6:].partition("-")
            start = int(first) if first else max(0, size - int(last))
            end = int(last) if first and last else size - 1
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", str(end - start + 1))
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        with open(VIDEO, "rb") as video:
            video.seek(start)
            if not RATE:
                self.wfile.write(video.read(end - start + 1))
                return
            left, step = end - start + 1, max(1, RATE // SLICES_PER_SECOND)
            try:
                while left > 0:
                    piece = video.read(min(step, left))
                    if not piece:
                        break
                    self.wfile.write(piece)
                    self.wfile.flush()
                    left -= len(piece)
                    time.sleep(1 / SLICES_PER_SECOND)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client paused or went away

    def do_GET(self):
        url = urlparse(self.path)
        if LOG:
            wanted = self.headers.get("Range")
            query = "?" + url.query if url.query and url.path == "/advancedsearch.php" else ""
            LOG.write(url.path + query + (" " + wanted if wanted else "") + "\n")
        if url.path == "/advancedsearch.php" or url.path.startswith("/metadata/"):
            while HOLD and os.path.exists(HOLD):
                time.sleep(0.1)
        if url.path == "/advancedsearch.php" and FAIL and os.path.exists(FAIL):
            self.send(500, b"unavailable", "text/plain")
        elif url.path == "/advancedsearch.php":
            params = parse_qs(url.query)
            query = params.get("q", [""])[0].lower()
            films = FILMS[:10] + EXTRA if "collection" in query or "mediatype" in query else FILMS[:6]
            # A text search asks for its words in "title:(...)".
            words = re.findall(r"title:\(([^)]*)\)", query)
            words = words[0].replace(" and ", " ").split() if words else []
            if words:
                films = [f for f in FILMS + EXTRA if all(w in (f[1] + " " + " ".join(f[3])).lower() for w in words)]
            found, rows = len(films), params.get("rows", [""])[0]
            films = films[:int(rows)] if rows.isdigit() else films
            body = json.dumps({"response": {"numFound": found, "docs": [doc(f) for f in films]}})
            self.send(200, body.encode(), "application/json")
        elif url.path.startswith("/services/img/"):
            ident = url.path.rsplit("/", 1)[-1]
            self.send(200, png(180, 260, COLOURS[sum(map(ord, ident)) % len(COLOURS)]), "image/png")
        elif url.path.startswith("/metadata/"):
            ident = url.path.rsplit("/", 1)[-1]
            film = next((f for f in FILMS + EXTRA if f[0] == ident), FILMS[0])
            body = json.dumps({"metadata": doc(film), "files": files(film[0])})
            self.send(200, body.encode(), "application/json")
        elif url.path.startswith("/download/") and url.path.endswith(".torrent"):
            self.send(200, torrent(url.path.split("/")[2]), "application/x-bittorrent")
        elif url.path.startswith("/download/") and url.path.endswith(".srt"):
            self.send(200, b"1\n00:00:00,500 --> 00:00:03,000\nA line of the film.\n", "text/plain")
        elif url.path.startswith("/download/") and VIDEO:
            self.send_video()
        else:
            self.send(404, b"not found", "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
