#!/usr/bin/python3
"""A libtorrent peer on 127.0.0.1 for interop tests.

  lt_peer.py seed  TORRENT DATA_DIR PORT
  lt_peer.py leech TORRENT SAVE_DIR PORT FILE_INDEX

Prints "LISTENING <port>" once it accepts connections. A seeder prints
"SEEDING" once its data is checked; a leecher prints "DONE" once the file's
bytes have all arrived and passed libtorrent's hash checks. Exits after
120 seconds at the latest, or when stdin closes.
"""
import os
import select
import sys
import time

import libtorrent as lt


def main():
    mode, torrent, data_dir, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    settings = {
        'listen_interfaces': '127.0.0.1:%d' % port,
        'enable_dht': False,
        'enable_lsd': False,
        'enable_upnp': False,
        'enable_natpmp': False,
        'enable_incoming_utp': False,
        'enable_outgoing_utp': False,
        'allow_multiple_connections_per_ip': True,
        'alert_mask': lt.alert.category_t.error_notification | lt.alert.category_t.status_notification,
    }
    ses = lt.session(settings)
    info = lt.torrent_info(torrent)
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = data_dir
    if mode == 'leech':
        wanted = int(sys.argv[5])
        prios = [0] * info.num_files()
        prios[wanted] = 4
        params.file_priorities = prios
    handle = ses.add_torrent(params)
    print('LISTENING %d' % ses.listen_port(), flush=True)

    deadline = time.time() + 120
    announced = False
    while time.time() < deadline:
        ready, _, _ = select.select([sys.stdin], [], [], 0.05)
        if ready and not sys.stdin.read(1):
            return 0
        st = handle.status()
        if mode == 'seed':
            if not announced and st.is_seeding:
                print('SEEDING', flush=True)
                announced = True
        else:
            progress = handle.file_progress(flags=1)  # piece granularity: verified pieces only
            size = info.files().file_size(wanted)
            if progress[wanted] >= size and not announced:
                print('DONE', flush=True)
                announced = True
    return 1


if __name__ == '__main__':
    sys.exit(main())
