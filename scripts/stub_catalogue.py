#!/usr/bin/python3
"""A stand-in for the video catalogue on 127.0.0.1, for screenshots.

Prints its port on the first line of standard output, then serves search
answers, item metadata and posters (plain PNGs drawn here) until killed.
"""
import json
import struct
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
]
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
    return {"identifier": ident, "title": title, "year": year, "subject": subjects,
            "downloads": 1000 + len(title) * 37, "creator": "Public domain",
            "description": "A film from the public domain collection.",
            "licenseurl": "https://creativecommons.org/publicdomain/mark/1.0/"}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        if url.path == "/advancedsearch.php":
            query = parse_qs(url.query).get("q", [""])[0].lower()
            films = FILMS if "collection" in query or "mediatype" in query else FILMS[:6]
            body = json.dumps({"response": {"numFound": len(films), "docs": [doc(f) for f in films]}})
            self.send(200, body.encode(), "application/json")
        elif url.path.startswith("/services/img/"):
            ident = url.path.rsplit("/", 1)[-1]
            self.send(200, png(180, 260, COLOURS[sum(map(ord, ident)) % len(COLOURS)]), "image/png")
        elif url.path.startswith("/metadata/"):
            ident = url.path.rsplit("/", 1)[-1]
            film = next((f for f in FILMS if f[0] == ident), FILMS[0])
            body = json.dumps({"metadata": doc(film), "files": [
                {"name": ident + ".mp4", "format": "h.264", "size": "734003200"},
                {"name": ident + ".en.srt", "format": "SubRip", "size": "52000"}]})
            self.send(200, body.encode(), "application/json")
        else:
            self.send(404, b"not found", "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
