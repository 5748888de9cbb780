#pragma once

#include <QByteArray>
#include <QString>

namespace varmel {

// A file of the user's that could not be read is about to be replaced by a
// fresh one: rename it to "<path>.bad-<UTC time>" (with a counter when that
// name is taken) so whatever it held can still be recovered, and say so once
// in the log. `what` names the file in that line ("settings", "history").
// The kept file is made readable by its owner only (it may hold API keys).
// Returns the new path, or an empty text when nothing was moved.
QString keepDamagedFileAside(const QString &path, const char *what);

// One stored value that could not be read is about to be overwritten: write
// its bytes to a new owner-only file "<path>.bad-<UTC time>" (named as
// above) and say so in the log. Returns the new path, or an empty text when
// it could not be written.
QString keepDamagedValueAside(const QString &path, const QByteArray &bytes, const char *what);

} // namespace varmel
