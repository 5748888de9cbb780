#!/usr/bin/python3
"""Makes a torrent with libtorrent's defaults (v1 and v2 together, padding
files between the files) for interop tests.

  lt_make_hybrid.py DATA_DIR NAME TORRENT_OUT

Prints "V1 <40 hex digits>" and "V2 <64 hex digits>".
"""
import os
import sys

import libtorrent as lt


def main():
    data_dir, name, out = sys.argv[1], sys.argv[2], sys.argv[3]
    fs = lt.file_storage()
    lt.add_files(fs, os.path.join(data_dir, name))
    creator = lt.create_torrent(fs)
    lt.set_piece_hashes(creator, data_dir)
    with open(out, 'wb') as f:
        f.write(lt.bencode(creator.generate()))
    hashes = lt.torrent_info(out).info_hashes()
    print('V1 %s' % hashes.v1, flush=True)
    print('V2 %s' % hashes.v2, flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
