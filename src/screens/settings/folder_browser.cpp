/*
 * Holds the state of a folder browser view. openAt picks a start folder, and enter, goUp, goTo and
 * makeFolder move from it. Each successful move first clears the error through setError, then
 * passes through show, which stores the absolute path, reads the subfolders and emits
 * folderChanged. choose settles what is still typed in the view before reporting the folder.
 * desktopFolderChooser reads the environment and the installed platform-theme plugins to tell
 * whether FolderDialog would get a desktop chooser.
 */
#include "screens/settings/folder_browser.h"

#include "providers/shown_text.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

#include <algorithm>

namespace varmel {

namespace {

// A name longer than file systems take (NAME_MAX) is refused before mkdir.
constexpr qsizetype kMaxNameBytes = 255;

// Platform themes that answer FolderDialog with a desktop chooser.
const QStringList kChooserThemes = {QStringLiteral("gtk3"), QStringLiteral("xdgdesktopportal"),
                                    QStringLiteral("flatpak"), QStringLiteral("snap")};
// Desktops for which Qt loads the GTK theme by itself.
const QStringList kGtkDesktops = {QStringLiteral("GNOME"), QStringLiteral("X-CINNAMON"), QStringLiteral("UNITY"),
                                  QStringLiteral("MATE"), QStringLiteral("XFCE"), QStringLiteral("LXDE")};

// Walks up parent paths until one is a directory: "/home/a/gone/x" gives "/home/a" when neither
// "gone" nor "x" exists. Blank or relative input gives empty, and so does reaching a path that is
// its own parent without finding a directory.
QString existingFolderAtOrAbove(const QString &path)
{
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    QString folder = QDir::cleanPath(path);
    while (!QFileInfo(folder).isDir()) {
        const QString above = QFileInfo(folder).path();
        if (above == folder)
            return {};
        folder = above;
    }
    return QDir(folder).absolutePath();
}

} // namespace

FolderBrowser::FolderBrowser(QObject *parent) : QObject(parent) {}

bool FolderBrowser::canGoUp() const
{
    // False before the first openAt (nothing shown yet) and at the file system root.
    return !m_folder.isEmpty() && !QDir(m_folder).isRoot();
}

void FolderBrowser::openAt(const QString &path)
{
    QString start = existingFolderAtOrAbove(path);
    if (start.isEmpty())
        start = QDir::homePath();
    setError({});
    show(start);
}

void FolderBrowser::enter(const QString &name)
{
    // Only a plain name one level down is taken; a slash, ".", ".." or a name that is not a folder
    // is ignored without an error.
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    const QString path = QDir(m_folder).filePath(name);
    if (!QFileInfo(path).isDir())
        return;
    setError({});
    show(path);
}

void FolderBrowser::goUp()
{
    if (!canGoUp())
        return;
    QDir dir(m_folder);
    dir.cdUp();
    setError({});
    show(dir.absolutePath());
}

bool FolderBrowser::goTo(const QString &path)
{
    QString wanted = path.trimmed();
    // Only "~" and "~/…" are expanded, so "~/x" becomes the home path plus "/x"; "~user" stays
    // relative and fails below.
    if (wanted == QLatin1String("~") || wanted.startsWith(QLatin1String("~/")))
        wanted = QDir::homePath() + wanted.mid(1);
    if (wanted.isEmpty() || !QDir::isAbsolutePath(wanted) || !QFileInfo(wanted).isDir()) {
        // Quotes the text as typed, not its expanded form.
        setError(QStringLiteral("There is no folder at “%1”.").arg(path.trimmed()));
        return false;
    }
    setError({});
    show(wanted);
    return true;
}

QUrl FolderBrowser::choose(const QString &typedPath, const QString &pendingName)
{
    const QString typed = typedPath.trimmed();
    // A typed path that cleans to the shown folder is not gone to again; a failed goTo leaves its
    // error set and chooses nothing.
    if (!typed.isEmpty() && QDir::cleanPath(typed) != m_folder && !goTo(typed))
        return {};
    if (!pendingName.trimmed().isEmpty()) {
        const QFileInfo existing(QDir(m_folder).filePath(pendingName));
        // An existing subfolder of that name is entered rather than made; every other name goes to
        // makeFolder, which refuses bad names and existing files with a message.
        if (!pendingName.contains(u'/') && existing.isDir() && pendingName != QLatin1String(".")
            && pendingName != QLatin1String("..")) {
            enter(pendingName);
        } else if (!makeFolder(pendingName)) {
            return {};
        }
    }
    return folderUrl();
}

QString FolderBrowser::newFolderProblem(const QString &parent, const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Enter a name for the new folder.");
    if (name.contains(u'/') || name.contains(QChar(0)))
        return QStringLiteral("A folder name can’t contain “/”.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("“%1” can’t be used as a folder name.").arg(name);
    // Counted in UTF-8 bytes: 100 characters of three bytes each make 300 bytes and are refused.
    if (name.toUtf8().size() > kMaxNameBytes)
        return QStringLiteral("That name is too long.");
    // The symlink test catches a dangling link, which exists() misses because it follows the link.
    if (QFileInfo::exists(QDir(parent).filePath(name)) || QFileInfo(QDir(parent).filePath(name)).isSymLink())
        return QStringLiteral("“%1” already exists here.").arg(name);
    return {};
}

bool FolderBrowser::makeFolder(const QString &name)
{
    const QString problem = newFolderProblem(m_folder, name);
    if (!problem.isEmpty()) {
        setError(problem);
        return false;
    }
    const QString path = QDir(m_folder).filePath(name);
    // A name that passes the checks can still fail here, for example in a folder without write
    // permission.
    if (!QDir(m_folder).mkdir(name)) {
        setError(QStringLiteral("The folder “%1” couldn’t be made here.").arg(name));
        return false;
    }
    setError({});
    show(path);
    return true;
}

void FolderBrowser::clearError()
{
    setError({});
}

void FolderBrowser::show(const QString &folder)
{
    m_folder = QDir(folder).absolutePath();
    // Hidden folders too (the default cache folder is under ~/.local), after
    // the others so a home folder's dot folders don't bury the user's own.
    QStringList names = QDir(m_folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // Names not starting with "." come first, each group in case-insensitive order: ".cache",
    // "Music", "docs" sort to "docs", "Music", ".cache".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const bool aHidden = a.startsWith(u'.');
        if (aHidden != b.startsWith(u'.'))
            return !aHidden;
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    m_subfolders = names;
    emit folderChanged();
}

void FolderBrowser::setError(const QString &error)
{
    // No signal when the text is unchanged, so the repeated clears on each move cost nothing.
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

bool desktopFolderChooser(const QProcessEnvironment &environment, const QStringList &installedThemes)
{
    QStringList wanted;
    // An explicitly named theme wins, lowercased, even when its plugin is missing, which then
    // gives false.
    const QString named = environment.value(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    if (!named.isEmpty()) {
        wanted.append(named.toLower());
    } else if (environment.contains(QStringLiteral("FLATPAK_ID")) || environment.contains(QStringLiteral("SNAP"))) {
        wanted.append(QStringLiteral("xdgdesktopportal"));
    } else {
        // "ubuntu:GNOME" splits into "UBUNTU" and "GNOME"; the last entry decides, and any "KDE"
        // entry rules out gtk3.
        const QStringList desktops =
            environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toUpper().split(u':', Qt::SkipEmptyParts);
        if (!desktops.isEmpty() && !desktops.contains(QStringLiteral("KDE")) && kGtkDesktops.contains(desktops.last()))
            wanted.append(QStringLiteral("gtk3"));
    }
    // The first theme whose plugin is there is the one Qt loads.
    for (const QString &theme : std::as_const(wanted)) {
        // The first wanted theme that is installed decides the answer; it counts only when it is
        // one of the chooser themes.
        if (installedThemes.contains(theme))
            return kChooserThemes.contains(theme);
    }
    return false;
}

bool desktopFolderChooser()
{
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes"));
    QStringList installed;
    for (const QString &file : plugins.entryList(QDir::Files)) {
        // libqgtk3.so, libqxdgdesktopportal.so
        QString name = QFileInfo(file).baseName();
        if (name.startsWith(QLatin1String("libq")))
            name = name.mid(4);
        installed.append(name);
    }
    return desktopFolderChooser(QProcessEnvironment::systemEnvironment(), installed);
}

QString FolderBrowser::error() const
{
    // The full message is kept in m_error; only the text handed to the view is cut.
    return ShownText::cut(m_error);
}

} // namespace varmel
