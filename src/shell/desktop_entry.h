#pragma once

// Starting a desktop entry's program by hand, as a launcher would: the Exec
// line read from the entry and turned into a program and its arguments. The
// reading is pure; nothing here starts a process.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace varmel::DesktopEntry {

// The Exec value of the "[Desktop Entry]" group of an entry's text, with the
// string escapes (\s \n \t \r \\) undone; empty when there is none.
QString execLine(const QString &entryText);

// The program and its arguments for opening `url`: the Exec line split at
// blanks outside double quotes (where \" \` \$ \\ stand for the character),
// %u and %U giving the URL, %f and %F the local path of a file URL (else the
// URL), %% a percent sign, and every other field code dropped. An Exec line
// that takes no URL gets it as its last argument. Empty when the line is
// empty or a quote is left open.
QStringList execArguments(const QString &exec, const QUrl &url);

} // namespace varmel::DesktopEntry
