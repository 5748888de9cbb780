"""Reference answers from libtorrent for the metainfo interop tests.

  lt_tool.py create OUT PATH PIECE_SIZE TRACKER...   write a v1 torrent of PATH
  lt_tool.py dump TORRENT                            print the torrent as JSON
  lt_tool.py magnet URI                              print a parsed magnet as JSON
"""
import json
import os
import sys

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


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "create":
        create(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif cmd == "dump":
        dump(sys.argv[2])
    elif cmd == "magnet":
        magnet(sys.argv[2])
    else:
        sys.exit(2)
