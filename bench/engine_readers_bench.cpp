// Hot paths of the engine's pure parts: piece verification (SHA-1 over
// OpenSSL EVP against Qt's own hash), reading a large torrent file, and
// rebuilding the stream order of a large file on a playhead move.

#include "engine/bencode.h"
#include "engine/sha1.h"
#include "engine/stream_buffer.h"
#include "engine/info_dict.h"

#include <QCryptographicHash>

#include <benchmark/benchmark.h>

using namespace varmel;

namespace {

constexpr qsizetype kPieceBytes = 1024 * 1024;

QByteArray piece()
{
    QByteArray data(kPieceBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 131 + 7);
    return data;
}

void BM_Sha1Evp(benchmark::State &state)
{
    const QByteArray data = piece();
    for (auto _ : state)
        benchmark::DoNotOptimize(sha1(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Sha1Evp);

void BM_Sha1QCryptographicHash(benchmark::State &state)
{
    const QByteArray data = piece();
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(data, QCryptographicHash::Sha1));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Sha1QCryptographicHash);

// A season pack: 2,000 files, 20,000 pieces.
QByteArray bigTorrent()
{
    Bencode::List files;
    for (int i = 0; i < 2000; ++i) {
        Bencode::Dict f;
        f["length"] = Bencode::fromInt(1000 * 1024);
        f["path"] = Bencode::fromList({Bencode::fromBytes("Season"), Bencode::fromBytes("E" + QByteArray::number(i) + ".mkv")});
        files.push_back(Bencode::fromDict(std::move(f)));
    }
    Bencode::Dict info;
    info["name"] = Bencode::fromBytes("Pack");
    info["piece length"] = Bencode::fromInt(100 * 1024);
    info["pieces"] = Bencode::fromBytes(QByteArray(20000 * 20, 'h'));
    info["files"] = Bencode::fromList(std::move(files));
    Bencode::Dict root;
    root["announce"] = Bencode::fromBytes("udp://127.0.0.1:1/announce");
    root["info"] = Bencode::fromDict(std::move(info));
    return Bencode::fromDict(std::move(root)).encode();
}

void BM_ParseTorrentFile(benchmark::State &state)
{
    const QByteArray bytes = bigTorrent();
    for (auto _ : state)
        benchmark::DoNotOptimize(TorrentMeta::parseTorrentFile(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseTorrentFile);

// A 40 GiB file in 16,384 pieces of 2.5 MiB.
void BM_PriorityOrder(benchmark::State &state)
{
    StreamBuffer buffer{0, 40LL << 30, 2560 * 1024, 16384, {}, 20LL << 30, {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.priorityOrder());
}
BENCHMARK(BM_PriorityOrder);

} // namespace

BENCHMARK_MAIN();
