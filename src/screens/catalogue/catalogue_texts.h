#pragma once

// The lines the catalogue views build from an item or a file, worded here so
// the views only show them.

#include "storage/records.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace varmel::CatalogueTexts {

inline constexpr qsizetype kSubjectsShown = 6;

// The item's year and creator, those present, joined by " · "; the empty
// text when both are absent.
QString yearAndCreator(const MediaItem &item);
// The first six subjects joined by " • ".
QString subjectsLine(const QStringList &subjects);
// A licence address as a link title: every "https://" removed.
QString licenseLinkTitle(const QString &license);
// Each word (a run between blanks, tabs or line breaks) with its first
// letter upper case and the rest lower case.
QString capitalised(const QString &text);
// The file-style byte text, or the em dash when the size is absent or
// negative.
QString byteText(std::optional<qint64> bytes);
// An address the desktop may be handed: http or https with a host.
bool isWebLink(const QUrl &url);

} // namespace varmel::CatalogueTexts
