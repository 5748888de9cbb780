/*
 * Runs the self-test's synchronous groups. Each function feeds fixed inputs to one component: URL
 * validation, response classification, video file selection, quality picking or stream-buffer
 * piece ordering. It reports one check per expectation through Report::check. A failed expectation
 * only becomes a FAIL line and a counted failure, so every later check in the group still runs.
 */
#include "engine/stream_buffer.h"
#include "engine/info_dict.h"
#include "playback/quality_picker.h"
#include "playback/video_file_selector.h"
#include "providers/provider_url.h"
#include "providers/response_classifier.h"
#include "selftest/groups.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace varmel::SelfTests {

namespace {

constexpr qint64 kMiB = 1048576;

} // namespace

void urlValidation(Report &report)
{
    report.check(ProviderURL::validate(QStringLiteral("https://example.com")).has_value(),
                 QStringLiteral("URL: https with host accepted"));
    report.check(ProviderURL::validate(QStringLiteral("http://127.0.0.1:8080/x")).has_value(),
                 QStringLiteral("URL: http with port accepted"));
    // Each of these must fail validation, from the empty string to a missing host, a bad scheme or
    // a space in the host. The check's name quotes the input, so the empty case reads as ''.
    const QString rejected[] = {
        QString(),
        QStringLiteral("example.com"),
        QStringLiteral("ftp://example.com"),
        QStringLiteral("https://"),
        QStringLiteral("http:// example.com"),
        QStringLiteral("javascript:alert(1)"),
        QStringLiteral("https:///path"),
    };
    for (const QString &input : rejected) {
        report.check(!ProviderURL::validate(input).has_value(),
                     QStringLiteral("URL: rejects '") + input + QLatin1Char('\''));
    }
}

void classification(Report &report)
{
    struct Case
    {
        const char *body;
        std::optional<QString> contentType;
        ResponseKind expected;
        const char *name;
    };
    // Each case pairs a body and an optional content type with the kind the classifier must
    // return. The second and fourth cases have no content type, so only the body can decide.
    const Case cases[] = {
        {"<!DOCTYPE html><html><head><title>Just a moment...</title></head></html>", QStringLiteral("text/html"),
         ResponseKind::html, "HTML page detected"},
        {"  \n<html>", std::nullopt, ResponseKind::html, "HTML without content-type detected"},
        {R"({"status":"ok"})", QStringLiteral("application/json"), ResponseKind::json, "JSON detected"},
        {R"(<?xml version="1.0"?><rss/>)", std::nullopt, ResponseKind::xml, "XML detected"},
    };
    for (const Case &c : cases) {
        report.check(ResponseClassifier::classify(QByteArray(c.body), c.contentType) == c.expected,
                     QString::fromLatin1(c.name));
    }
}

void fileSelector(Report &report)
{
    using VideoFileSelector::Outcome;
    const QList<TorrentFileEntry> film = {
        {QStringLiteral("Movie/movie.mkv"), 4000 * kMiB},
        {QStringLiteral("Movie/Sample/sample.mkv"), 40 * kMiB},
        {QStringLiteral("Movie/movie.nfo"), 1000},
        {QStringLiteral("Movie/movie.srt"), 90000},
    };
    // Listed out of natural order, with a small sample file that must not be offered.
    const QList<TorrentFileEntry> episodes = {
        {QStringLiteral("S01E10.mkv"), 500 * kMiB},
        {QStringLiteral("S01E2.mkv"), 500 * kMiB},
        {QStringLiteral("S01E1.mkv"), 480 * kMiB},
        {QStringLiteral("sample.mkv"), 20 * kMiB},
    };

    report.check(VideoFileSelector::select(film) == Outcome::single(0),
                 QStringLiteral("Selector: skips sample, picks largest video"));
    report.check(VideoFileSelector::select({{QStringLiteral("M/movie.mp4"), 1000 * kMiB},
                                            {QStringLiteral("M/Extras/making-of.mp4"), 600 * kMiB},
                                            {QStringLiteral("M/trailer.mp4"), 700 * kMiB}})
                     == Outcome::single(0),
                 QStringLiteral("Selector: excludes extras/trailer by name/path"));
    // 103809024 bytes is 99 MiB, just under the 100 MiB that is 10% of a.mkv's 1000 MiB, so only
    // a.mkv remains.
    report.check(VideoFileSelector::select({{QStringLiteral("a.mkv"), 1000 * kMiB},
                                            {QStringLiteral("b.mkv"), 103809024}})
                     == Outcome::single(0),
                 QStringLiteral("Selector: drops files under 10% of largest"));
    // Indices 2, 1, 0 are S01E1, S01E2, S01E10, which is natural rather than lexical order. The
    // outcome's text is passed as detail, so a FAIL line shows what was actually selected.
    report.check(VideoFileSelector::select(episodes) == Outcome::choose({2, 1, 0}),
                 QStringLiteral("Selector: multi-episode picker, natural order"),
                 VideoFileSelector::select(episodes).toString());
    report.check(VideoFileSelector::select({{QStringLiteral("a.iso"), 5000 * kMiB}, {QStringLiteral("b.txt"), 5}})
                     == Outcome::none(),
                 QStringLiteral("Selector: no playable video"));
    // Unlike in the film case, the sample name does not exclude the only file.
    report.check(VideoFileSelector::select({{QStringLiteral("Sample.mp4"), 900 * kMiB}}) == Outcome::single(0),
                 QStringLiteral("Selector: lone file named Sample still plays"));
    // Only index 3, movie.srt, is a subtitle; the .nfo file is not.
    report.check(VideoFileSelector::subtitles(film) == QList<int>{3},
                 QStringLiteral("Selector: subtitle files detected"));
    // b.SSA is expected to count as well, so the extension match ignores case.
    report.check(VideoFileSelector::subtitles({{QStringLiteral("a.ass"), 1},
                                               {QStringLiteral("b.SSA"), 1},
                                               {QStringLiteral("c.sub"), 1},
                                               {QStringLiteral("d.vtt"), 1},
                                               {QStringLiteral("e.txt"), 1}})
                     == QList<int>({0, 1, 2, 3}),
                 QStringLiteral("Selector: all subtitle extensions"));
}

void qualityFallback(Report &report)
{
    // Builds a result whose id, title and infoHash all carry the quality label, so each entry of a
    // list is distinct.
    const auto result = [](const QString &quality) {
        TorrentResult r;
        r.id = quality;
        r.title = QStringLiteral("T ") + quality;
        r.seeders = 1;
        r.infoHash = quality;
        return r;
    };
    const auto results = [&](std::initializer_list<const char *> labels) {
        QList<TorrentResult> list;
        for (const char *label : labels)
            list.append(result(QString::fromLatin1(label)));
        return list;
    };
    // True only when pick returns something and its quality equals the expected label.
    const auto picks = [](const char *preferred, const QList<TorrentResult> &from, const char *expected) {
        const std::optional<TorrentResult> picked = QualityPicker::pick(QString::fromLatin1(preferred), from);
        return picked && picked->quality() == QLatin1String(expected);
    };

    report.check(picks("1080p", results({"720p", "1080p", "2160p"}), "1080p"), QStringLiteral("Quality: exact match"));
    // With 1080p absent and both 720p and 2160p offered, the lower one is expected.
    report.check(picks("1080p", results({"720p", "2160p"}), "720p"), QStringLiteral("Quality: tie falls back lower"));
    report.check(picks("2160p", results({"480p", "720p"}), "720p"), QStringLiteral("Quality: nearest available"));
    // When everything offered is above the preference, the lowest of them, 1080p, is expected.
    report.check(picks("480p", results({"1080p", "2160p"}), "1080p"), QStringLiteral("Quality: nearest above"));
    report.check(!QualityPicker::pick(QStringLiteral("1080p"), {}).has_value(), QStringLiteral("Quality: empty"));
}

void streamBuffer(Report &report)
{
    StreamBuffer b;
    // The file starts 5500000 bytes into the torrent, which is not on a piece boundary, so piece
    // numbers and file offsets differ.
    b.fileOffset = 5500000;
    b.fileLength = 100 * kMiB;
    b.pieceLength = kMiB;
    b.pieceCount = 120;
    b.playhead = 0;
    const std::vector<qint64> window = b.pieces(0, 8 * kMiB);
    // The tail is the file's last 3 MiB, from 97 MiB to its 100 MiB length.
    const std::vector<qint64> tail = b.pieces(97 * kMiB, 3 * kMiB);

    const std::vector<qint64> order = b.priorityOrder();
    // Compares at most the first eight entries, so a window shorter than eight pieces is still
    // compared whole.
    const auto firstEight = [](const std::vector<qint64> &pieces) {
        return std::vector<qint64>(pieces.begin(), pieces.begin() + qsizetype(std::min<size_t>(8, pieces.size())));
    };
    const bool windowFirst = firstEight(order) == firstEight(window);
    // The entry right after as many pieces as the window holds must belong to the tail, so tail
    // pieces come before the rest of the file.
    const bool tailNext = order.size() > window.size()
        && std::find(tail.begin(), tail.end(), order[window.size()]) != tail.end();
    report.check(windowFirst && tailNext, QStringLiteral("StreamBuffer: window first, then tail pieces"));

    const std::vector<bool> none(120, false);
    report.check(b.progress(none) < 1.0, QStringLiteral("StreamBuffer: not ready when empty"));

    // Marks exactly the window and tail pieces as present, the minimum the check expects for full
    // progress.
    std::vector<bool> windowAndTail(120, false);
    for (qint64 piece : window)
        windowAndTail[size_t(piece)] = true;
    for (qint64 piece : tail)
        windowAndTail[size_t(piece)] = true;
    report.check(b.progress(windowAndTail) == 1.0,
                 QStringLiteral("StreamBuffer: ready once opening window + tail present"));

    StreamBuffer b2 = b;
    b2.playhead = 60 * kMiB;
    const std::vector<qint64> seekOrder = b2.priorityOrder();
    // Byte 5500000 + 60 MiB of the torrent is 68414560, and 68414560 / 1048576 is 65.2, so piece
    // 65 is expected first.
    report.check(!seekOrder.empty() && seekOrder.front() == 65,
                 QStringLiteral("StreamBuffer: seek reprioritises around new position"));
    // The pieces marked present lie only at the file's start and end, so a playhead at 60 MiB has
    // none of its new window.
    report.check(b2.progress(windowAndTail) < 1.0, QStringLiteral("StreamBuffer: seek target not yet buffered"));

    // The player's probe of the file's end (a suffix read, as for an index
    // at the end) must leave the playhead, and so the opening window, where
    // they are; a read just before the tail, or any read of a file too short
    // to have a tail, is a seek.
    const qint64 probe = b.fileLength - 1000;
    StreamBuffer probed = b;
    // Mirrors how a read position is applied: only a read that is not a tail probe moves the
    // playhead.
    if (!StreamBuffer::isTailProbe(probed.fileLength, probe))
        probed.playhead = probe;
    const qint64 shortFile = StreamBuffer::kTailProbeMinFile;
    // The first two conditions show the probe left both playhead and order unchanged. The next two
    // place the boundary exactly kTailWindow bytes before the end. The last shows that a file of
    // kTailProbeMinFile bytes gets no probe treatment even near its end.
    const bool probeKept = probed.playhead == b.playhead && probed.priorityOrder() == order
        && StreamBuffer::isTailProbe(b.fileLength, b.fileLength - StreamBuffer::kTailWindow)
        && !StreamBuffer::isTailProbe(b.fileLength, b.fileLength - StreamBuffer::kTailWindow - 1)
        && !StreamBuffer::isTailProbe(shortFile, shortFile - 1000);
    report.check(probeKept, QStringLiteral("StreamBuffer: tail index probe doesn't move playhead"));
}

} // namespace varmel::SelfTests
