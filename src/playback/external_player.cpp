/*
 * Prepares what an outside player needs to open a stream. findMpv and findVlc locate an
 * executable, and writePlaylist puts the stream URL into a one-entry M3U file inside a fresh,
 * owner-only temporary folder. The argument helpers point mpv, or a shell-wrapped VLC, at that
 * file. PrivatePlaylist holds the folder through a shared pointer, so the folder lives as long as
 * any copy does; for VLC, the shell also removes it once the player exits. environment hands the
 * player the current environment with the loopback names added to both proxy-exemption variables.
 */
#include "playback/external_player.h"

#include "storage/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace varmel {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

std::optional<QString> findOnSearchPath(const QString &program, const ExternalPlayerSearch &search)
{
    // With pathDirs set, only those directories are searched; the hit is then checked again to be
    // a regular file with execute permission.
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
    // The fixed locations are tried in order, and only when the search path has no mpv.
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

std::optional<ExternalPlayer::PrivatePlaylist> ExternalPlayer::writePlaylist(const QUrl &stream)
{
    // mkdtemp: a new folder only its owner can enter.
    auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varmel-player-XXXXXX"));
    if (!folder->isValid())
        return std::nullopt;
    const QString path = folder->filePath(kPlaylistFileName);
    QFile file(path);
    // NewOnly refuses a file that already exists. On this failure or any later one, the shared
    // folder is released and QTemporaryDir removes it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile))
        return std::nullopt;
    const QByteArray entry = "#EXTM3U\n" + stream.toString(QUrl::FullyEncoded).toUtf8() + '\n';
    if (file.write(entry) != entry.size() || !file.flush())
        return std::nullopt;
    file.close();
    return PrivatePlaylist{std::move(folder), path};
}

QStringList ExternalPlayer::mpvArguments(const QString &playlistPath)
{
    return {QStringLiteral("--force-window=yes"), QStringLiteral("--playlist=") + playlistPath};
}

QString ExternalPlayer::vlcLauncher()
{
    return QStringLiteral("/bin/sh");
}

QStringList ExternalPlayer::vlcLauncherArguments(const QString &vlc, const PrivatePlaylist &playlist)
{
    // The paths are the shell's parameters, never part of its script.
    return {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\"; rm -rf -- \"$2\""), vlc, playlist.path,
            playlist.folder->path()};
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
    // Both spellings are set, each extended from its own value, since programs differ in which one
    // they read.
    for (const QString &name : {QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")})
        env.insert(name, withLoopbackNoProxy(env.value(name)));
    return env;
}

} // namespace varmel
