"""Reference answers from libtorrent for the metainfo interop tests.

  lt_tool.py create OUT PATH PIECE_SIZE TRACKER...   write a v1 torrent of PATH
  lt_tool.py dump TORRENT                            print the torrent as JSON
  lt_tool.py magnet URI                              print a parsed magnet as JSON
  lt_tool.py seed TORRENT DIR PORT                   seed on 127.0.0.1:PORT; prints
                                                     "ready" once a tracker answered,
                                                     ends when stdin closes
"""
import json
import os
import sys
import time

import libtorrent as lt


def create(out, path, piece_size, trackers):
    fs = lt.file_storage()
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, int(piece_size), flags=lt.create_torrent.v1_only)
    for tier, url in enumerate(trackers):
        t.add_tracker(url, tier)
    lt.set_piece_hashes(t, os.path.dirname(os.path.abspath(path)))
    with open(out, "wb") as f:
        f.write(lt.bencode(t.generate()))


def dump(path):
    ti = lt.torrent_info(path)
    files = ti.files()
    print(json.dumps({
        "hash": str(ti.info_hashes().v1),
        "name": ti.name(),
        "pieceLength": ti.piece_length(),
        "pieces": ti.num_pieces(),
        "total": ti.total_size(),
        "files": [[files.file_path(i), files.file_size(i)] for i in range(files.num_files())],
        "trackers": [t.url for t in ti.trackers()],
    }))


def magnet(uri):
    p = lt.parse_magnet_uri(uri)
    print(json.dumps({
        "hash": str(p.info_hashes.v1),
        "name": p.name,
        "trackers": list(p.trackers),
    }))


def seed(torrent, folder, port):
    settings = {
        "listen_interfaces": "127.0.0.1:%d" % int(port),
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "alert_mask": lt.alert.category_t.tracker_notification | lt.alert.category_t.error_notification,
    }
    ses = lt.session(settings)
    ses.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder,
                     "flags": lt.torrent_flags.seed_mode})
    deadline = time.time() + 20
    while time.time() < deadline:
        ses.wait_for_alert(500)
        for a in ses.pop_alerts():
            if isinstance(a, lt.tracker_reply_alert):
                print("ready", flush=True)
                sys.stdin.read()
                return
    sys.exit(1)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "create":
        create(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif cmd == "dump":
        dump(sys.argv[2])
    elif cmd == "magnet":
        magnet(sys.argv[2])
    elif cmd == "seed":
        seed(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(2)
