#pragma once

#include <QString>

namespace varmel {

// Replaces whatever the clipboard held by one plain-text item.
void copyPlainText(const QString &text);

} // namespace varmel
