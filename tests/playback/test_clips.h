#pragma once

// Test videos made by ffmpeg at run time, so no binary fixture is stored.
// Each clip is made once per program into a temporary folder.

#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace varmel::test {

struct ClipSpec {
    QString name;        // file name, its extension picks the container
    double seconds = 20;
    int audioTracks = 1; // sine tones; the first is "eng"/"Main", the second "deu"
    int keyframeEvery = 25;  // frames between keyframes
    bool undecodableVideo = false;  // the video track's codec id names no known codec
    // ffmpeg's lavfi source, with options of its own if any: "smptebars" for
    // known colours, "color=c=white" for one colour all over.
    QString pattern = QStringLiteral("testsrc2");
    QString size = QStringLiteral("320x240");
    int fps = 25;
    // x264's speed preset; the slower ones use the tools of a real film
    // (CABAC, B-frames), which cost the decoder more per frame.
    QString preset = QStringLiteral("ultrafast");
    // The display aspect ffmpeg records ("16:9" over 320x240 pixels makes
    // them wide); empty keeps square pixels.
    QString aspect = QString();
    // Degrees the player turns the picture by, as a phone records it; an
    // MP4 (.mp4) holds it.
    int rotation = 0;
};

// An ffmpeg test pattern (320x240 at 25 fps unless asked) with sine tones as
// audio tracks.
class TestClips {
public:
    TestClips() : m_dir(QDir::tempPath() + QStringLiteral("/varmel-clips-XXXXXX")) {}

    QString path(const ClipSpec &spec)
    {
        const QString file = m_dir.filePath(spec.name);
        if (QFile::exists(file))
            return file;
        const QString secs = QString::number(spec.seconds);
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         spec.pattern + (spec.pattern.contains(u'=') ? u':' : u'=')
                             + QStringLiteral("size=%1:rate=%2").arg(spec.size).arg(spec.fps)};
        for (int i = 0; i < spec.audioTracks; ++i)
            args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                 << QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(440 * (i + 1));
        args << QStringLiteral("-t") << secs;
        for (int i = 0; i <= spec.audioTracks; ++i)
            args << QStringLiteral("-map") << QString::number(i);
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << spec.preset << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
             << QStringLiteral("-g") << QString::number(spec.keyframeEvery);
        if (spec.audioTracks > 0)
            args << QStringLiteral("-c:a") << QStringLiteral("aac");
        if (spec.audioTracks > 0)
            args << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=eng")
                 << QStringLiteral("-metadata:s:a:0") << QStringLiteral("title=Main");
        if (spec.audioTracks > 1)
            args << QStringLiteral("-metadata:s:a:1") << QStringLiteral("language=deu");
        if (!spec.aspect.isEmpty())
            args << QStringLiteral("-aspect") << spec.aspect;
        // ffmpeg keeps a rotation only when it copies the stream.
        const QString encoded = spec.rotation ? m_dir.filePath(QStringLiteral("unturned-") + spec.name) : file;
        args << encoded;
        if (!runTool(QStringLiteral("ffmpeg"), args, {}, 120000).ok())
            return {};
        if (spec.rotation
            && !runTool(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                         encoded, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"),
                         QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                         QStringLiteral("rotate=%1").arg(spec.rotation), file},
                        {}, 120000)
                    .ok())
            return {};
        if (spec.undecodableVideo && !renameVideoCodec(file))
            return {};
        return file;
    }

private:
    // Matroska names the codec by text; one no decoder knows, of the same
    // length, keeps every element size intact.
    static bool renameVideoCodec(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadWrite))
            return false;
        QByteArray data = f.readAll();
        const QByteArray from("V_MPEG4/ISO/AVC");
        const QByteArray to("V_VARMEL/NOCODE");
        const qsizetype at = data.indexOf(from);
        if (at < 0)
            return false;
        data.replace(at, from.size(), to);
        f.seek(0);
        return f.write(data) == data.size();
    }

    QTemporaryDir m_dir;
};

} // namespace varmel::test
