/*
 * Maps each sidebar section to its title and icon through one table indexed by the enum's value,
 * and maps a title back to its section by scanning that same table.
 */
#include "screens/sidebar_section.h"

namespace varmel {

namespace {

struct SectionRow {
    SidebarSection section;
    const char *title;
    const char *icon;
};

// One row per section: title and icon.
constexpr std::array<SectionRow, 7> kSectionRows{{
    {SidebarSection::home, "Home", "house"},
    {SidebarSection::discover, "Discover", "sparkles.tv"},
    {SidebarSection::search, "Search", "magnifyingglass"},
    {SidebarSection::torrents, "Torrent Search", "network"},
    {SidebarSection::library, "Library", "books.vertical"},
    {SidebarSection::downloads, "Downloads", "arrow.down.circle"},
    {SidebarSection::settings, "Settings", "gearshape"},
}};

const SectionRow &row(SidebarSection section)
{
    // Indexing by the enum's value needs the rows kept in the enum's order: library (4) reads the
    // fifth row, "Library".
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
    return std::nullopt;
}

QString iconName(SidebarSection section)
{
    return QString::fromLatin1(row(section).icon);
}

} // namespace varmel
