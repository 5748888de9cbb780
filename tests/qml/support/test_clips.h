#pragma once

// Video clips for the player views' tests, made by ffmpeg.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace varmel::qmltest {

// A test-pattern clip of `seconds` (a key frame every second) in `dir`,
// made once; empty when ffmpeg fails. Without titles it has no sound; with
// them, one English tone track of each title, in order.
inline QString testClip(const QDir &dir, int seconds, const QStringList &audioTitles = {})
{
    const QString path = audioTitles.isEmpty()
        ? dir.filePath(QStringLiteral("clip-%1.mkv").arg(seconds))
        : dir.filePath(QStringLiteral("clip-%1-%2.mkv").arg(seconds).arg(qHash(audioTitles.join(u'\n'))));
    if (QFile::exists(path))
        return path;
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds)};
    for (qsizetype i = 0; i < audioTitles.size(); ++i)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2").arg(440 * (i + 1)).arg(seconds);
    for (qsizetype i = 0; i <= audioTitles.size(); ++i)
        args << QStringLiteral("-map") << QString::number(i);
    for (qsizetype i = 0; i < audioTitles.size(); ++i)
        args << QStringLiteral("-metadata:s:a:%1").arg(i) << QStringLiteral("language=eng")
             << QStringLiteral("-metadata:s:a:%1").arg(i) << QStringLiteral("title=") + audioTitles[i];
    args << QStringLiteral("-g") << QStringLiteral("25") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        QFile::remove(path);
        return {};
    }
    return path;
}

} // namespace varmel::qmltest
