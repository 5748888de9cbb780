#!/usr/bin/python3
"""One film on 127.0.0.1 for the torrent screens: a seeder and three indexes.

  torrent_demo_swarm.py WORK_DIR [--settings] [--seconds N] [--moov-at-end] [--languages] [--upload-rate N]

Makes a short test film with ffmpeg in WORK_DIR and English subtitles for it
(a cue every five seconds, each naming its time: "Subtitle at 0:05"), a
torrent of the two, seeds it with libtorrent on a loopback port, and answers searches as a YTS-style, an
ApiBay-style and a Torznab index would, on one loopback HTTP port:

  /yts/api/v2/list_movies.json   YTS-style JSON (the film in 1080p and 720p)
  /bay/q.php                     ApiBay-style JSON
  /torznab/api                   Torznab XML whose magnet link names the seeder (x.pe)

--seconds sets the film's length (default 60); --moov-at-end leaves the MP4's
index (moov atom) after the media data, where a plain ffmpeg run puts it, so a
player must read the file's end before the first frame. --languages makes the
film a Matroska file with two titled English sound tracks ("Original Stereo
Mix", "Director's Commentary"; MP4 keeps no track titles that mpv reads) and
adds French subtitles beside the English ones. --upload-rate caps the
seeder at N bytes a second (default unlimited), so a stream is still
downloading, with its peer and rate, a while after it has started playing.

With --settings it also enables the three indexes (Indexer, YTS, Bay, in
that order) in the program's settings file under $XDG_CONFIG_HOME, which must
be a throw-away home. Prints "HASH <hex>", "PEER <port>", "TORRENT <path>"
and then "INDEXES <port>" once all of it answers. Runs until stdin closes or SIGTERM; nothing leaves 127.0.0.1.

The same port also answers as two broken indexes would:

  /blocked/q.php                 a web page (a browser check) instead of JSON
  /faulty/api                    a Torznab error document

  torrent_demo_swarm.py --settings-only PORT [--failing N]

writes the settings alone, for a swarm already answering on PORT: the three
indexes, then N that fail in turn as a closed port, a web page and a Torznab
error (at most 12, each named as an index might be).
"""
import base64
import http.server
import json
import os
import select
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
from xml.sax.saxutils import escape

import libtorrent as lt

TITLE = "Sintel"
YEAR = 2010
NAME = "Sintel.2010.1080p"
SUBTITLE_NAME = NAME + ".en.srt"
# With --languages: after the English file in the torrent's order, so the
# English one is still the track the player picks.
SECOND_SUBTITLE_NAME = NAME + ".fr.srt"
AUDIO_TITLES = ["Original Stereo Mix", "Director's Commentary"]
FILM_SECONDS = 60
CUE_SECONDS = 5
OTHER_HASH = "5e1f00d0d5e1f00d0d5e1f00d0d5e1f00d0d5e1f"
FAILING_NAMES = ("Nordic Bay", "Old Mirror", "Home Jackett", "Film Archive", "Bay Proxy", "Prowlarr",
                 "Silent Era", "Classic Films", "Torznab Box", "YTS Mirror", "Public Domain", "Backup Index")


def srt_time(seconds):
    return "%02d:%02d:%02d,000" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def option(name, default):
    args = sys.argv[2:]
    return args[args.index(name) + 1] if name in args[:-1] else default


def film_seconds():
    return int(option("--seconds", FILM_SECONDS))


def languages():
    return "--languages" in sys.argv[2:]


def write_subtitles(path, line):
    """Cues back to back over the whole film, so one always shows."""
    with open(path, "w", newline="\r\n", encoding="utf-8") as out:
        for number, start in enumerate(range(0, film_seconds(), CUE_SECONDS), 1):
            out.write("%d\n%s --> %s\n%s %d:%02d\n\n" % (
                number, srt_time(start), srt_time(start + CUE_SECONDS), line, start // 60, start % 60))


def make_subtitles(folder):
    write_subtitles(os.path.join(folder, SUBTITLE_NAME), "Subtitle at")
    if languages():
        write_subtitles(os.path.join(folder, SECOND_SUBTITLE_NAME), "Sous-titre à")


def make_film(work_dir):
    """The torrent's folder: the film and its subtitles."""
    folder = os.path.join(work_dir, NAME)
    os.makedirs(folder, exist_ok=True)
    make_subtitles(folder)
    seconds = film_seconds()
    if languages():
        path = os.path.join(folder, NAME + ".mkv")
        sounds = []
        for number in range(len(AUDIO_TITLES)):
            sounds += ["-f", "lavfi", "-i", "sine=frequency=%d:duration=%d" % (440 * (number + 1), seconds)]
        layout = ["-map", "0"]
        for number, title in enumerate(AUDIO_TITLES):
            layout += ["-map", str(number + 1), "-metadata:s:a:%d" % number, "language=eng",
                       "-metadata:s:a:%d" % number, "title=" + title]
    else:
        path = os.path.join(folder, NAME + ".mp4")
        sounds = ["-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % seconds]
        layout = [] if "--moov-at-end" in sys.argv[2:] else ["-movflags", "+faststart"]
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc2=size=960x540:rate=25:duration=%d" % seconds] + sounds
                       + ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25",
                          "-c:a", "aac", "-shortest"] + layout + [path], check=True)
    return folder


def make_torrent(folder, content):
    storage = lt.file_storage()
    if languages():
        # In name order (add_files takes the folder's own order): the English
        # subtitles come first, and the first extracted is the one shown.
        top = os.path.basename(content)
        for name in sorted(os.listdir(content)):
            storage.add_file(os.path.join(top, name), os.path.getsize(os.path.join(content, name)))
    else:
        lt.add_files(storage, content)
    # v1 only: the engine speaks the v1 protocol, and libtorrent 2 makes hybrid torrents by default.
    torrent = lt.create_torrent(storage, 256 * 1024, flags=lt.create_torrent.v1_only)
    lt.set_piece_hashes(torrent, folder)
    data = lt.bencode(torrent.generate())
    path = os.path.join(folder, "film.torrent")
    with open(path, "wb") as out:
        out.write(data)
    return path


def seed(torrent, folder):
    rate = int(option("--upload-rate", 0))
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_incoming_utp": False, "enable_outgoing_utp": False,
        "allow_multiple_connections_per_ip": True,
        "upload_rate_limit": rate,
    })
    if rate:
        # Local peers are exempt from rate limits unless every address is in
        # the global class.
        everyone = lt.ip_filter()
        everyone.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
        ses.set_peer_class_filter(everyone)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = folder
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    handle = ses.add_torrent(params)
    until = time.time() + 60
    while handle.status().state != lt.torrent_status.seeding and time.time() < until:
        time.sleep(0.1)
    return ses, handle


def replies(info_hash, size, peer_port):
    magnet = "magnet:?xt=urn:btih:%s&dn=%s&x.pe=127.0.0.1:%d" % (
        info_hash, urllib.parse.quote(NAME), peer_port)
    yts = {"status": "ok", "status_message": "Query was successful", "data": {
        "movie_count": 1, "limit": 20, "page_number": 1, "movies": [{
            "id": 1, "url": "http://127.0.0.1/yts/movie/sintel", "title": TITLE,
            "title_long": "%s (%d)" % (TITLE, YEAR), "year": YEAR, "torrents": [
                {"url": "http://127.0.0.1/yts/torrent/%s" % info_hash, "hash": info_hash.upper(),
                 "quality": "1080p", "type": "web", "seeds": 1, "peers": 0, "size_bytes": size},
                {"url": "http://127.0.0.1/yts/torrent/%s" % OTHER_HASH, "hash": OTHER_HASH.upper(),
                 "quality": "720p", "type": "web", "seeds": 0, "peers": 0, "size_bytes": size // 2},
            ]}]}}
    bay = [{"id": "1", "name": "Sintel 2010 1080p mp4", "info_hash": info_hash.upper(), "leechers": "0",
            "seeders": "1", "num_files": "3" if languages() else "2", "size": str(size), "username": "demo", "added": "1600000000",
            "status": "member", "category": "207", "imdb": ""}]
    torznab = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:torznab="http://torznab.com/schemas/2015/feed"><channel><title>Demo</title>
<item><title>Sintel 2010 1080p mp4</title><guid>demo-1</guid><size>%d</size>
<comments>http://127.0.0.1/torznab/details/1</comments>
<torznab:attr name="seeders" value="1"/><torznab:attr name="peers" value="1"/>
<torznab:attr name="infohash" value="%s"/><torznab:attr name="magneturl" value="%s"/></item>
</channel></rss>""" % (size, info_hash, escape(magnet))
    return {
        "/yts/api/v2/list_movies.json": ("application/json", json.dumps(yts).encode()),
        "/bay/q.php": ("application/json", json.dumps(bay).encode()),
        "/torznab/api": ("application/rss+xml", torznab.encode()),
        "/blocked/q.php": ("text/html", b"<!DOCTYPE html><html><head><title>Just a moment...</title></head>"
                           b"<body>Checking your browser before accessing the site.</body></html>"),
        "/faulty/api": ("application/xml", b'<?xml version="1.0" encoding="UTF-8"?>\n'
                        b'<error code="100" description="Incorrect user credentials: wrong API key"/>'),
    }


def write_settings(port, failing=0):
    """The program's settings file (a JSON object; byte values as {"$bytes": base64})."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "VarmelApp")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "VarmelApp.json")
    settings = {}
    if os.path.exists(path):
        with open(path) as existing:
            settings = json.load(existing)
    base = "http://127.0.0.1:%d" % port
    providers = [
        {"id": str(uuid.uuid4()).upper(), "name": name, "kind": kind, "baseURL": base + path_,
         "apiKey": "", "enabled": True, "mirrors": []}
        for name, kind, path_ in (("Indexer", "torznab", "/torznab/api"), ("YTS", "yts", "/yts"),
                                  ("Bay", "apibay", "/bay"))]
    # Port 9 (discard) is closed on 127.0.0.1.
    broken = (("yts", "http://127.0.0.1:9"), ("apibay", base + "/blocked"), ("torznab", base + "/faulty/api"))
    for i, name in enumerate(FAILING_NAMES[:failing]):
        kind, url = broken[i % len(broken)]
        providers.append({"id": str(uuid.uuid4()).upper(), "name": name, "kind": kind, "baseURL": url,
                          "apiKey": "", "enabled": True, "mirrors": []})
    encoded = json.dumps(providers, separators=(",", ":")).encode()
    settings["providers"] = {"$bytes": base64.b64encode(encoded).decode()}
    with open(path, "w") as out:
        json.dump(settings, out)


def serve(routes):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            route = routes.get(urllib.parse.urlsplit(self.path).path)
            if route is None:
                self.send_error(404)
                return
            content_type, body = route
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    if sys.argv[1] == "--settings-only":
        write_settings(int(sys.argv[2]), int(option("--failing", "0")))
        return
    folder = sys.argv[1]
    torrent = make_torrent(folder, make_film(folder))
    info = lt.torrent_info(torrent)
    info_hash = str(info.info_hash())
    ses, handle = seed(torrent, folder)
    peer_port = ses.listen_port()
    server = serve(replies(info_hash, info.total_size(), peer_port))
    if "--settings" in sys.argv[2:]:
        write_settings(server.server_address[1])
    print("HASH %s" % info_hash)
    print("PEER %d" % peer_port)
    print("TORRENT %s" % torrent)
    print("INDEXES %d" % server.server_address[1], flush=True)
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 1.0)
        if ready and not sys.stdin.read(1):
            break
    server.shutdown()
    del handle, ses


if __name__ == "__main__":
    main()
