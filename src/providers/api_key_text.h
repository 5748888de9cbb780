#pragma once

#include <QString>

namespace varmel {

// What stands in a shown text where an API key was.
inline constexpr char16_t kHiddenApiKey[] = u"•••";

// A key of at least this many characters is found in any of its spellings
// and wherever it stands apart, not only as a word.
inline constexpr qsizetype kMinLongKeyChars = 5;

// `text` as it may be shown: the key in any of its forms (as typed, trimmed,
// percent-encoded once or twice, decoded, escaped for a web page) becomes
// kHiddenApiKey where it stands, and so does the value of every key
// parameter ("apikey", "api_key", "passkey", also inside a percent-encoded
// address) and a text that is the key as a whole. A key of
// kMinLongKeyChars characters or more is also found in any letter case,
// through JSON escapes ("\/", "\u0026"), entities and numeric character
// references ("&#83;", "&#x53;"), and through any percent-encoding of any of
// its characters or bytes, nested or not, "+" for a blank; it is hidden
// wherever it is no part of a longer run of letters and digits ("Movie" in
// "No Movie found", not in "Movies") and is not a port ("localhost:43987").
// A shorter key is hidden only where it stands as a word or a value, not
// inside other words (a host, a port, a path segment): with a key of "1" an
// address 127.0.0.1 is shown as it is, and "Key:abc" hides "abc" but
// "localhost:9117" keeps its port.
QString withoutApiKey(const QString &text, const QString &apiKey);

} // namespace varmel
