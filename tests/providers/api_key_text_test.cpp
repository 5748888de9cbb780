/*
 * Checks withoutApiKey against a table of rows, each pairing a key with an input text and the text
 * expected back, where "•••" replaces every place the key stands as a value. The rows cover the
 * key as typed and also percent-encoded once or more, form-encoded, JSON-escaped, HTML-escaped and
 * written as numeric character references, and in other letter cases. Other rows pin where the
 * key's characters must stay because they are part of a host, a port, a path segment or a longer
 * word. One test walks the whole table, so every row is checked and a failing row is reported by
 * its name.
 */
#include "providers/api_key_text.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace varmel;

namespace {

// A 32-character key. The long-key rows use it to show that a key this long is hidden wherever it
// stands as its own run, but not when it is glued into a longer word, as in "x" + kKey32 + "y".
const QString kKey32 = QStringLiteral("0123456789abcdef0123456789abcdef");
// A key with the characters that encoding and decoding change.
const QString kOddKey = QStringLiteral("ab+cd/ef=gh&ij%20kl");
// Derived with QUrl::toPercentEncoding, so the "odd key encoded" row expects the same bytes Qt
// itself would put in an address, not a hand-written encoding that could drift from it.
const QString kOddKeyEncoded = QString::fromLatin1(QUrl::toPercentEncoding(kOddKey));
// A key holding "%20" as typed, which some encode once more and others read
// as a blank.
const QString kPercentKey = QStringLiteral("k+y/=&x%20Q");

struct MaskCase {
    // The row's label, shown by SCOPED_TRACE when the row fails.
    const char *name;
    // What withoutApiKey is told to hide. An empty key, or one of blanks only, leaves the text as
    // it came, as the "no key" and "blank key" rows require.
    QString key;
    // The input handed to withoutApiKey.
    QString text;
    // The exact expected output: the whole text, with "•••" in place of each hidden occurrence and
    // every other character unchanged.
    QString shown;
};

// The key is hidden where it stands as a value, never inside other words:
// short keys are the digits of hosts, ports and paths.
const MaskCase kCases[] = {
    {"no key", {}, "http://127.0.0.1:9117/api", "http://127.0.0.1:9117/api"},
    {"one character, loopback address", "1", "http://127.0.0.1:43987/torznab/api",
     "http://127.0.0.1:43987/torznab/api"},
    {"one character, caption", "1", "Torznab (Jackett/Prowlarr) · http://127.0.0.1:43987/torznab/api",
     "Torznab (Jackett/Prowlarr) · http://127.0.0.1:43987/torznab/api"},
    {"one character, host alone", "1", "1.example", "1.example"},
    {"one character, query value", "1", "http://127.0.0.1/api?t=search&apikey=1&q=x",
     "http://127.0.0.1/api?t=search&apikey=•••&q=x"},
    {"key equal to a port", "9117", "http://localhost:9117/api?apikey=9117", "http://localhost:9117/api?apikey=•••"},
    {"key equal to a host", "127", "127.0.0.1", "127.0.0.1"},
    {"key in the path stays, in the query goes", "1", "http://h.example/1/api?apikey=1",
     "http://h.example/1/api?apikey=•••"},
    {"three characters in a word", "abc", "Fabcon abcd", "Fabcon abcd"},
    {"three characters as a word", "abc", "Invalid API Key: abc", "Invalid API Key: •••"},
    {"three characters at a sentence's end", "abc", "Key abc. Retry", "Key •••. Retry"},
    {"32 characters in an error", kKey32, "Invalid API Key " + kKey32, "Invalid API Key •••"},
    {"32 characters quoted", kKey32, "key '" + kKey32 + "' refused", "key '•••' refused"},
    {"whole field", kKey32, kKey32, "•••"},
    {"whole field of one character", "1", "1", "•••"},
    {"parameter name in capitals", kKey32, "GET /api?ApiKey=" + kKey32 + " failed", "GET /api?ApiKey=••• failed"},
    {"another key in the address", kKey32, "https://i.example/api?apikey=other", "https://i.example/api?apikey=•••"},
    {"parameter followed by a fragment", "k", "/api?apikey=k#x", "/api?apikey=•••#x"},
    {"percent-encoded key", "a/b+c d", "Request /api?apikey=a%2Fb%2Bc%20d&t=search failed",
     "Request /api?apikey=•••&t=search failed"},
    {"percent-encoded key alone, lower-case hex", "a/b", "bad key a%2fb", "bad key •••"},
    {"form-encoded blank", "a b", "bad key a+b", "bad key •••"},
    {"key with an encoded ampersand", "a&b", "/api?apikey=a%26b&t=search", "/api?apikey=•••&t=search"},
    {"address inside a parameter", "s3cr3t",
     "Request to https://p.example/go?to=https%3A%2F%2Fi.example%2Fapi%3Fapikey%3Ds3cr3t%26t%3Dsearch failed",
     "Request to https://p.example/go?to=https%3A%2F%2Fi.example%2Fapi%3Fapikey%3D•••%26t%3Dsearch failed"},
    {"address encoded twice", "s3cr3t", "x?u=a%253Fapikey%253Ds3cr3t%2526t%253Dsearch",
     "x?u=a%253Fapikey%253D•••%2526t%253Dsearch"},
    {"encoded key, twice", "a/b", "rejected a%252Fb", "rejected •••"},
    {"not a parameter", "zz", "myapikey=zz", "myapikey=zz"},
    {"empty parameter", "zz", "/api?apikey=&t=search", "/api?apikey=&t=search"},
    {"key with blanks around", " k3y ", "Invalid key k3y", "Invalid key •••"},
    {"blank key", "   ", "a   b", "a   b"},
    // As real indexers repeat a key in their errors.
    {"passkey parameter", kKey32, "GET /announce?passkey=" + kKey32 + " failed", "GET /announce?passkey=••• failed"},
    {"api_key parameter", kKey32, "api_key=" + kKey32 + "&t=search", "api_key=•••&t=search"},
    {"after a colon", kKey32, "Bad key:" + kKey32, "Bad key:•••"},
    {"between hyphens", kKey32, "key-" + kKey32 + "-invalid", "key-•••-invalid"},
    {"inside markup", kKey32, "Key <b>" + kKey32 + "</b> rejected", "Key <b>•••</b> rejected"},
    {"between underscores", kKey32, "token_" + kKey32 + "_invalid", "token_•••_invalid"},
    {"in a path", kKey32, "/api/v2/" + kKey32 + "/search", "/api/v2/•••/search"},
    {"short key, passkey parameter", "abc", "passkey=abc", "passkey=•••"},
    {"short key, api_key parameter", "abc", "api_key=abc&t=search", "api_key=•••&t=search"},
    {"short key between hyphens", "abc", "key-abc-invalid", "key-•••-invalid"},
    {"short key inside markup", "abc", "Key <b>abc</b> rejected", "Key <b>•••</b> rejected"},
    {"odd key as typed", kOddKey, "Invalid key " + kOddKey + ".", "Invalid key •••."},
    {"odd key percent-decoded", kOddKey, "Invalid key ab+cd/ef=gh&ij kl", "Invalid key •••"},
    {"odd key form-decoded", kOddKey, "Bad key:ab cd/ef=gh&ij kl", "Bad key:•••"},
    {"odd key decoded in a parameter", kOddKey, "/api?apikey=ab cd/ef=gh&ij kl&t=search",
     "/api?apikey=•••&t=search"},
    {"odd key encoded", kOddKey, "/api?t=search&apikey=" + kOddKeyEncoded, "/api?t=search&apikey=•••"},
    {"odd key escaped for a page", kOddKey, "Key <b>ab+cd/ef=gh&amp;ij%20kl</b> rejected",
     "Key <b>•••</b> rejected"},
    {"key that decodes to a blank", "%20%20", "a  b %20%20", "a  b •••"},
    // A key of five characters or more in any letter case, through JSON
    // escapes and any percent-encoding, wherever it stands.
    {"lower case", "AbCdE12345", "Invalid key abcde12345", "Invalid key •••"},
    {"upper case", "AbCdE12345", "INVALID KEY ABCDE12345.", "INVALID KEY •••."},
    {"five characters, other case", "Ab1Cd", "(aB1cD)", "(•••)"},
    {"JSON escapes", "ab/cd&ef", R"({"error":"bad key ab\/cd\u0026ef"})", R"({"error":"bad key •••"})"},
    {"JSON escapes of letters, upper-case hex", "s3cr3tkey", R"({"key":"\u0053\u0033cr3tKEY"})", R"({"key":"•••"})"},
    {"JSON surrogate pair", "k🔑y123", R"(bad "k\ud83d\uDD11y123")", R"(bad "•••")"},
    {"some characters encoded, the slash not", kPercentKey, "rejected k%2By/%3D%26x%2520Q", "rejected •••"},
    {"lower-case hex, plus for the blank", kPercentKey, "rejected k%2by%2f%3d%26x+Q", "rejected •••"},
    {"decoded, in capitals", kPercentKey, "REJECTED K+Y/=&X Q", "REJECTED •••"},
    {"letters encoded", "s3cr3tkey", "bad key %73%33%63r3t%4B%65%59 here", "bad key ••• here"},
    {"encoded three times", "s3cr3t/key", "x s3cr3t%25252Fkey y", "x ••• y"},
    {"JSON of a page of an address", "ab&cd/ef", R"({"u":"/api?apikey=ab&amp;cd\/ef&amp;t=1"})",
     R"({"u":"/api?apikey=•••&amp;t=1"})"},
    {"a text like the key stays", "s3cr3tkey", "s3cr3tkez s3cr3t%2Bkey", "s3cr3tkez s3cr3t%2Bkey"},
    {"four characters in other case stay", "AbCd", "abcd", "abcd"},
    // A short key stands as a word after a colon, not as a port.
    {"short key after a colon", "abc", "Invalid API Key:abc", "Invalid API Key:•••"},
    {"short key after a colon, at a sentence's end", "abc", "Key:abc.", "Key:•••."},
    {"short key as a port after a host", "9117", "Cannot reach localhost:9117", "Cannot reach localhost:9117"},
    {"short key as a port after an address", "9117", "Cannot reach 127.0.0.1:9117", "Cannot reach 127.0.0.1:9117"},
    {"short key as a port after a name", "9117", "h.example:9117, refused", "h.example:9117, refused"},
    {"short key as a port after a scheme", "80", "http://h:80", "http://h:80"},
    // Numeric character references, decimal and hexadecimal, with or
    // without the ";".
    {"decimal references", "Secret42", "bad key &#83;&#101;&#99;&#114;&#101;&#116;&#52;&#50;",
     "bad key •••"},
    {"hexadecimal references", "Secret42", "<b>&#x53;&#X65;&#x063;ret&#x34;&#50;</b>", "<b>•••</b>"},
    {"references without their ends", "Secret42", "Key &#83&#101cret42 refused", "Key ••• refused"},
    {"a reference around the key", "Secret42", "&#40;Secret42&#41;", "&#40;•••&#41;"},
    // Each byte encoded, the key's "%" and its "20" too.
    {"key with %20, each byte encoded", kPercentKey, "rejected %6B%2B%79%2F%3D%26%78%25%32%30%51",
     "rejected •••"},
    {"key with %20, each byte encoded twice", kPercentKey,
     "rejected %256B%252B%2579%252F%253D%2526%2578%2525%2532%2530%2551", "rejected •••"},
    // A key of five characters or more stands where it is no part of a
    // longer run of letters and digits.
    {"a word holding the key", "Movie", "No movies found in MOVIES", "No movies found in MOVIES"},
    {"the key as a word", "Movie", "No Movie found in Movies", "No ••• found in Movies"},
    {"a number holding the key", "10000", "size 100000 bytes, limit 10000", "size 100000 bytes, limit •••"},
    {"a word holding the key, in other case", "Ab1Cd", "xaB1cDx", "xaB1cDx"},
    {"a word holding the 32 characters", kKey32, "x" + kKey32 + "y", "x" + kKey32 + "y"},
    {"a word holding the key through an escape", "Movie", "No %4Dovie%53 here, %4Dovie%2E",
     "No %4Dovie%53 here, •••%2E"},
    {"a key ending in a sign, before a word", "abc12-", "abc12-def", "•••def"},
    {"the key as a port", "43987", "http://127.0.0.1:43987/torznab/api", "http://127.0.0.1:43987/torznab/api"},
    {"the key as a port after a name", "43987", "Cannot reach localhost:43987.", "Cannot reach localhost:43987."},
    {"the key after a colon", "43987", "Invalid key:43987", "Invalid key:•••"},
};

// All rows run in one test. EXPECT_EQ, not ASSERT_EQ, keeps the loop going past a failing row, so
// every mismatch in the table is reported in one run.
TEST(ApiKeyText, HidesTheKeyWhereItStandsAsAValue)
{
    // Rows are checked in table order and are independent: withoutApiKey gets only the row's key
    // and text, so no row depends on an earlier one.
    for (const MaskCase &c : kCases) {
        // The loop gives no row number in a failure message, so the trace attaches the row's name
        // to any failure reported during this iteration.
        SCOPED_TRACE(c.name);
        // Both sides are converted to std::string so gtest prints the two texts readably when they
        // differ.
        EXPECT_EQ(withoutApiKey(c.text, c.key).toStdString(), c.shown.toStdString());
    }
}

} // namespace
