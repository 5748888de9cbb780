#pragma once

#include <QString>

namespace varmel {

// What stands in a shown text where an API key was.
inline constexpr char16_t kHiddenApiKey[] = u"•••";

// `text` as it may be shown: the value of every "apikey" query parameter
// (also inside a percent-encoded address), a text that is the key as a whole
// and the key or its percent-encoded forms standing alone as a word become
// kHiddenApiKey. The key inside other words (a host, a port, a path segment)
// stays: with a key of "1" an address 127.0.0.1 is shown as it is.
QString withoutApiKey(const QString &text, const QString &apiKey);

} // namespace varmel
