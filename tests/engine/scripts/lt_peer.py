#!/usr/bin/python3
"""A libtorrent peer on 127.0.0.1 for interop tests.

  lt_peer.py seed  TORRENT DATA_DIR PORT [UPLOAD_BYTES_PER_SECOND]
  lt_peer.py leech TORRENT SAVE_DIR PORT FILE_INDEX

Prints "LISTENING <port>" once it accepts connections. A seeder prints
"SEEDING" once its data is checked; a leecher prints "DONE <hash failures>" once the
file's bytes have all arrived and passed libtorrent's hash checks (each failed
piece is printed as "HASHFAIL <piece>"). With LT_DEBUG set it also prints its
state, peers and every alert. Exits after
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
        'alert_mask': lt.alert.category_t.error_notification | lt.alert.category_t.status_notification | (lt.alert.category_t.all_categories if os.environ.get('LT_DEBUG') else 0),
    }
    upload_limit = int(sys.argv[5]) if mode == 'seed' and len(sys.argv) > 5 else 0
    if upload_limit > 0:
        settings['upload_rate_limit'] = upload_limit
    ses = lt.session(settings)
    if upload_limit > 0:
        # Peers on 127.0.0.1 are exempt from the limits unless they are put
        # in the global class.
        every = lt.ip_filter()
        every.add_rule('0.0.0.0', '255.255.255.255', 1 << lt.session.global_peer_class_id)
        ses.set_peer_class_filter(every)
    info = lt.torrent_info(torrent)
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = data_dir
    if mode == 'leech':
        wanted = int(sys.argv[5])
        prios = [0] * info.num_files()
        prios[wanted] = 4
        params.file_priorities = prios
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    handle = ses.add_torrent(params)
    # The listen socket opens and the torrent starts in the background; the
    # session under test tries an address only once, so report the port only
    # when a connection to it would be taken.
    listening = False
    started = False
    until = time.time() + 20
    while not (listening and started) and time.time() < until:
        ses.wait_for_alert(100)
        for alert in ses.pop_alerts():
            if isinstance(alert, lt.listen_succeeded_alert):
                listening = True
        state = handle.status().state
        started = state in (lt.torrent_status.downloading, lt.torrent_status.seeding,
                            lt.torrent_status.finished)
    if not (listening and started):
        return 1
    print('LISTENING %d' % ses.listen_port(), flush=True)

    deadline = time.time() + 120
    announced = False
    hash_failures = 0
    while time.time() < deadline:
        for alert in ses.pop_alerts():
            if os.environ.get('LT_DEBUG'):
                print('DEBUG alert %s' % alert.message(), flush=True)
            if isinstance(alert, lt.hash_failed_alert):
                hash_failures += 1
                print('HASHFAIL %d' % alert.piece_index, flush=True)
        ready, _, _ = select.select([sys.stdin], [], [], 0.05)
        if ready and not sys.stdin.read(1):
            return 0
        st = handle.status()
        if os.environ.get('LT_DEBUG') and int(time.time() * 20) % 20 == 0:
            print('DEBUG state=%s peers=%d progress=%.3f' % (st.state, st.num_peers, st.progress), flush=True)
            for p in handle.get_peer_info():
                print('DEBUG peer %s flags=%x down=%d' % (p.ip, p.flags, p.total_download), flush=True)
        if mode == 'seed':
            if not announced and st.is_seeding:
                print('SEEDING', flush=True)
                announced = True
        else:
            progress = handle.file_progress(flags=1)  # piece granularity: verified pieces only
            size = info.files().file_size(wanted)
            if progress[wanted] >= size and not announced:
                print('DONE %d' % hash_failures, flush=True)
                announced = True
    return 1


if __name__ == '__main__':
    sys.exit(main())
