#include "playback/external_player.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace varmel {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

std::optional<QString> findOnSearchPath(const QString &program, const ExternalPlayerSearch &search)
{
    const QString found = search.pathDirs ? QStandardPaths::findExecutable(program, *search.pathDirs)
                                          : QStandardPaths::findExecutable(program);
    if (found.isEmpty() || !isExecutableFile(found))
        return std::nullopt;
    return found;
}

const QStringList kLoopbackNames = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};

} // namespace

std::optional<QString> ExternalPlayer::findMpv(const ExternalPlayerSearch &search)
{
    if (auto found = findOnSearchPath(QStringLiteral("mpv"), search))
        return found;
    for (const QString &location : search.mpvLocations) {
        if (isExecutableFile(location))
            return location;
    }
    return std::nullopt;
}

std::optional<QString> ExternalPlayer::findVlc(const ExternalPlayerSearch &search)
{
    return findOnSearchPath(QStringLiteral("vlc"), search);
}

QStringList ExternalPlayer::mpvArguments(const QUrl &stream)
{
    return {QStringLiteral("--force-window=yes"), stream.toString(QUrl::FullyEncoded)};
}

QString ExternalPlayer::withLoopbackNoProxy(const QString &value)
{
    QStringList names;
    for (const QString &part : value.split(u',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    for (const QString &loopback : kLoopbackNames) {
        if (!names.contains(loopback))
            names.append(loopback);
    }
    return names.join(u',');
}

QProcessEnvironment ExternalPlayer::environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")})
        env.insert(name, withLoopbackNoProxy(env.value(name)));
    return env;
}

} // namespace varmel
