#pragma once

#include <QString>

namespace varmel {

// A file of the user's that could not be read is about to be replaced by a
// fresh one: rename it to "<path>.bad-<UTC time>" (with a counter when that
// name is taken) so whatever it held can still be recovered, and say so once
// in the log. `what` names the file in that line ("settings", "history").
// Returns the new path, or an empty text when nothing was moved.
QString keepDamagedFileAside(const QString &path, const char *what);

} // namespace varmel
