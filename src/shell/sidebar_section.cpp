/*
 * Maps each SidebarSection to its title, icon name and QML screen file through one table, and back
 * from a title to a section. The title doubles as the raw value, so renaming a title changes what
 * sidebarSectionFromRawValue accepts.
 */
#include "shell/sidebar_section.h"

namespace varmel {

namespace {

struct SectionRow {
    SidebarSection section;
    const char *title;
    const char *icon;
    const char *screen;
};

// One row per section: title, icon and the screen that shows it.
constexpr std::array<SectionRow, 7> kSectionRows{{
    {SidebarSection::home, "Home", "house", "HomeScreen.qml"},
    {SidebarSection::discover, "Discover", "sparkles.tv", "DiscoverScreen.qml"},
    {SidebarSection::search, "Search", "magnifyingglass", "SearchScreen.qml"},
    {SidebarSection::torrents, "Torrent Search", "network", "TorrentSearchScreen.qml"},
    {SidebarSection::library, "Library", "books.vertical", "LibraryScreen.qml"},
    {SidebarSection::downloads, "Downloads", "arrow.down.circle", "DownloadsScreen.qml"},
    {SidebarSection::settings, "Settings", "gearshape", "SettingsScreen.qml"},
}};

const SectionRow &row(SidebarSection section)
{
    // Indexes by the enum's numeric value, so the table's rows must stay in the enum's order
    // starting at zero, and the section must be one of the seven listed.
    return kSectionRows[static_cast<size_t>(section)];
}

} // namespace

QString rawValue(SidebarSection section)
{
    return QString::fromLatin1(row(section).title);
}

std::optional<SidebarSection> sidebarSectionFromRawValue(const QString &raw)
{
    for (const SectionRow &r : kSectionRows) {
        if (raw == QLatin1String(r.title))
            return r.section;
    }
    // An unknown or differently cased title, such as "home", gives no section.
    return std::nullopt;
}

QString iconName(SidebarSection section)
{
    return QString::fromLatin1(row(section).icon);
}

QString screenFileName(SidebarSection section)
{
    return QString::fromLatin1(row(section).screen);
}

} // namespace varmel
