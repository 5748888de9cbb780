# The fuzz targets; each has <name>_fuzz.cpp and a corpus in corpus/<name>/.
set(VARMEL_FUZZ_TARGETS bencode torrent_file info_dict magnet tracker_http tracker_udp stream_request session_wire
    provider_replies)
