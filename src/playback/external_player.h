#pragma once

// Finding and starting the players a stream is handed to when the built-in
// one cannot decode it: mpv, else VLC.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace varmel {

// Where external players are looked for.
struct ExternalPlayerSearch
{
    // Folders searched for "mpv" and "vlc" first; none: the PATH.
    std::optional<QStringList> pathDirs;
    // Then these, in order, for mpv: where a local build and the distribution
    // put it, for a program started with a PATH that lacks them (a desktop
    // launcher's, a service's).
    QStringList mpvLocations = {QStringLiteral("/usr/local/bin/mpv"), QStringLiteral("/usr/bin/mpv")};
};

namespace ExternalPlayer {

inline const QString kMpvNotice = QStringLiteral("Playing in mpv (the built-in player couldn't decode this video).");
inline const QString kVlcNotice = QStringLiteral("Playing in VLC (the built-in player couldn't decode this video).");

// The first executable mpv: on the search folders, then at the fixed places.
std::optional<QString> findMpv(const ExternalPlayerSearch &search);
// An executable vlc on the search folders.
std::optional<QString> findVlc(const ExternalPlayerSearch &search);
// The stream's address carries the server's secret token, and a command
// line is readable by every local user: the address goes to the player in
// a playlist file only its owner can read, in a folder of its own.
struct PrivatePlaylist
{
    std::shared_ptr<QTemporaryDir> folder; // removed with its last owner
    QString path;                           // the playlist file in it
};

// The playlist's file name: the extension makes VLC read it as a playlist.
inline const QString kPlaylistFileName = QStringLiteral("stream.m3u");

// Writes a one-entry playlist of `stream` (folder 0700, file 0600); none
// when the folder or the file cannot be made.
std::optional<PrivatePlaylist> writePlaylist(const QUrl &stream);
// "--force-window=yes" and the playlist holding the stream's address.
QStringList mpvArguments(const QString &playlistPath);
// VLC ends on its own time: it is started through the shell, which removes
// the playlist folder once VLC has ended. Program and arguments.
QString vlcLauncher();
QStringList vlcLauncherArguments(const QString &vlc, const PrivatePlaylist &playlist);
// The program's environment with the loopback names added to no_proxy, so
// the player never reaches the stream through a proxy.
QProcessEnvironment environment();
// `value` (a no_proxy list) with 127.0.0.1 and localhost added when missing.
QString withLoopbackNoProxy(const QString &value);

} // namespace ExternalPlayer

} // namespace varmel
