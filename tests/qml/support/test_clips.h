#pragma once

// Video clips for the player views' tests, made by ffmpeg.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace varmel::qmltest {

// A test-pattern clip of `seconds` (no sound, a key frame every second) in
// `dir`, made once; empty when ffmpeg fails.
inline QString testClip(const QDir &dir, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("clip-%1.mkv").arg(seconds));
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), QStringLiteral("-g"),
                  QStringLiteral("25"), path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        QFile::remove(path);
        return {};
    }
    return path;
}

} // namespace varmel::qmltest
