#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace varmel {

// The sections of the sidebar, in the order it lists them.
enum class SidebarSection { home, discover, search, torrents, library, downloads, settings };

inline constexpr std::array<SidebarSection, 7> kAllSidebarSections{
    SidebarSection::home,    SidebarSection::discover,  SidebarSection::search,  SidebarSection::torrents,
    SidebarSection::library, SidebarSection::downloads, SidebarSection::settings};

// The title the sidebar shows, which is also the section's identity.
QString rawValue(SidebarSection section);
// Whole-text, case-sensitive match of a title; none for anything else.
std::optional<SidebarSection> sidebarSectionFromRawValue(const QString &raw);
// The name of the bundled icon drawn beside the title.
QString iconName(SidebarSection section);

// The sections by name for QML (`SidebarSection.Downloads`), which reads
// only capitalised enum keys; each value is the section's own.
namespace SidebarSectionKeys {
Q_NAMESPACE
QML_NAMED_ELEMENT(SidebarSection)

enum Key {
    Home = int(SidebarSection::home),
    Discover = int(SidebarSection::discover),
    Search = int(SidebarSection::search),
    Torrents = int(SidebarSection::torrents),
    Library = int(SidebarSection::library),
    Downloads = int(SidebarSection::downloads),
    Settings = int(SidebarSection::settings),
};
Q_ENUM_NS(Key)

} // namespace SidebarSectionKeys

} // namespace varmel
