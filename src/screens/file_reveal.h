#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace varmel {

// Shows a file in the desktop's file manager, selected: through the
// org.freedesktop.FileManager1 service where the session offers it, else by
// opening the folder that holds it.
namespace FileReveal {

inline constexpr char kService[] = "org.freedesktop.FileManager1";
inline constexpr char kPath[] = "/org/freedesktop/FileManager1";
inline constexpr char kInterface[] = "org.freedesktop.FileManager1";
inline constexpr int kCallTimeoutMs = 5000;

using OpenFolder = std::function<void(const QUrl &folder)>;

// Returns at once. `openFolder` runs when the bus is missing or the call
// fails (the service absent or refusing); the default opens the folder with
// the desktop's default handler.
void reveal(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus(),
            OpenFolder openFolder = {});

// The folder holding a local file, as a file URL.
QUrl containingFolder(const QUrl &file);

} // namespace FileReveal
} // namespace varmel
