#include "providers/api_key_text.h"

#include "storage/hex_digit.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

namespace varmel {

namespace {

const QString kHidden = QString::fromUtf16(kHiddenApiKey);
// Query parameters that hold a key, as indexers and trackers name them.
const QString kParameterNames[] = {QStringLiteral("apikey"), QStringLiteral("api_key"), QStringLiteral("passkey")};

// The "=" after the parameter's name, and the separators that end its value,
// as they read in an address, once encoded (an address inside a parameter)
// and twice encoded.
struct Nesting {
    QString equals;
    QStringList ends;
};
const Nesting kNestings[] = {
    {QStringLiteral("="), {}},
    {QStringLiteral("%3D"), {QStringLiteral("%26"), QStringLiteral("%23"), QStringLiteral("%3B")}},
    {QStringLiteral("%253D"), {QStringLiteral("%2526"), QStringLiteral("%2523"), QStringLiteral("%253B")}},
};

bool endsValue(QChar c)
{
    return c.isSpace() || QStringView(u"&#;\"'<>()[]{},").contains(c);
}

bool opensWord(QChar c)
{
    return c.isSpace() || QStringView(u"\"'([{<>,;-").contains(c);
}

// A ":" opens a word ("Key:abc") unless it stands before a port: after an
// address's host ("//host:", "@host:"), a name with dots, a number or
// "localhost".
bool colonOpensWord(const QString &text, qsizetype colon)
{
    qsizetype hostStart = colon;
    while (hostStart > 0) {
        const QChar c = text.at(hostStart - 1);
        if (!(c.isLetterOrNumber() || QStringView(u".-_[]").contains(c)))
            break;
        --hostStart;
    }
    const QStringView host = QStringView(text).mid(hostStart, colon - hostStart);
    if (host.isEmpty())
        return true;
    const bool afterAuthority = (hostStart >= 2 && QStringView(text).mid(hostStart - 2, 2) == u"//")
        || (hostStart >= 1 && text.at(hostStart - 1) == u'@');
    const bool number = std::all_of(host.begin(), host.end(), [](QChar c) { return c.isDigit(); });
    return !(afterAuthority || number || host.contains(u'.') || host.compare(u"localhost", Qt::CaseInsensitive) == 0
             || host.startsWith(u'['));
}

bool closesWord(QChar c)
{
    return c.isSpace() || QStringView(u"\"')]}<>,;&-").contains(c);
}

// Characters that end a sentence end a word only before a blank or the end:
// "key 1." ends in the key, "127.0.0.1" does not.
bool closesWordAt(const QString &text, qsizetype end)
{
    if (end >= text.size())
        return true;
    const QChar c = text.at(end);
    if (closesWord(c))
        return true;
    if (QStringView(u".:!?").contains(c))
        return end + 1 >= text.size() || text.at(end + 1).isSpace();
    return false;
}

// Whether text[start, end) is a port: digits after an address's host and
// its ":".
bool isPort(const QString &text, qsizetype start, qsizetype end)
{
    if (start == 0 || text.at(start - 1) != u':' || colonOpensWord(text, start - 1))
        return false;
    return std::all_of(text.begin() + start, text.begin() + end, [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A long key's form at text[at, at + form.size()) stands apart: no part of
// a longer run of letters and digits, and not a port.
bool standsApart(const QString &text, qsizetype at, const QString &form)
{
    const qsizetype end = at + form.size();
    const bool joinsBefore = at > 0 && form.front().isLetterOrNumber() && text.at(at - 1).isLetterOrNumber();
    const bool joinsAfter = end < text.size() && form.back().isLetterOrNumber() && text.at(end).isLetterOrNumber();
    return !joinsBefore && !joinsAfter && !isPort(text, at, end);
}

bool nameStandsAlone(const QString &text, qsizetype at)
{
    if (at == 0)
        return true;
    const QChar before = text.at(at - 1);
    if (before.isSpace() || QStringView(u"?&;\"'(<").contains(before))
        return true;
    // The name after an encoded "?", "&" or ";".
    for (const QString &separator : {QStringLiteral("%3F"), QStringLiteral("%26"), QStringLiteral("%3B")}) {
        for (const QString &form : {separator, QStringLiteral("%25") + separator.mid(1)}) {
            if (at >= form.size() && QStringView(text).mid(at - form.size(), form.size()).compare(form, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

// The length of the key form that starts at `at`, or 0.
qsizetype formAt(const QString &text, qsizetype at, const QStringList &forms)
{
    for (const QString &form : forms) {
        if (QStringView(text).mid(at).startsWith(form))
            return form.size();
    }
    return 0;
}

// Hides the value of every key parameter: a form of the user's key as a
// whole (whatever separators it holds), any other value up to its end.
QString hideParameterValues(const QString &text, const QStringList &forms)
{
    QString shown;
    qsizetype from = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const QChar first = text.at(at).toLower();
        if (first != u'a' && first != u'p') {
            ++at;
            continue;
        }
        qsizetype afterName = -1;
        for (const QString &name : kParameterNames) {
            if (QStringView(text).mid(at).startsWith(name, Qt::CaseInsensitive) && nameStandsAlone(text, at)) {
                afterName = at + name.size();
                break;
            }
        }
        const Nesting *nesting = nullptr;
        if (afterName >= 0) {
            for (const Nesting &n : kNestings) {
                if (QStringView(text).mid(afterName).startsWith(n.equals, Qt::CaseInsensitive))
                    nesting = &n;
            }
        }
        if (!nesting) {
            ++at;
            continue;
        }
        const qsizetype valueStart = afterName + nesting->equals.size();
        qsizetype valueEnd = valueStart + formAt(text, valueStart, forms);
        while (valueEnd < text.size() && !endsValue(text.at(valueEnd))) {
            const QStringView rest = QStringView(text).mid(valueEnd);
            const bool encodedEnd = std::any_of(nesting->ends.cbegin(), nesting->ends.cend(), [&](const QString &end) {
                return rest.startsWith(end, Qt::CaseInsensitive);
            });
            if (encodedEnd)
                break;
            ++valueEnd;
        }
        if (valueEnd > valueStart) {
            shown += QStringView(text).mid(from, valueStart - from);
            shown += kHidden;
            from = valueEnd;
        }
        at = std::max(valueEnd, at + 1);
    }
    if (from == 0)
        return text; // nothing hidden: the text itself, not a copy
    shown += QStringView(text).mid(from);
    return shown;
}

QString lowerHex(const QString &encoded)
{
    QString lowered = encoded;
    for (qsizetype i = 0; i + 2 < lowered.size(); ++i) {
        if (lowered.at(i) == u'%') {
            lowered[i + 1] = lowered.at(i + 1).toLower();
            lowered[i + 2] = lowered.at(i + 2).toLower();
        }
    }
    return lowered;
}

// The key as an indexer may repeat it: as typed, without surrounding blanks,
// percent-encoded (either case of hex digits, "+" for a blank), encoded
// twice, decoded (as a query's value is read, "+" as a blank or not) and
// escaped for a web page. The longest first, so that a form is never hidden
// in half; none that is blank.
QStringList keyForms(const QString &apiKey)
{
    QStringList forms;
    for (const QString &key : {apiKey, apiKey.trimmed()}) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(key));
        forms << key << encoded << lowerHex(encoded) << QString(encoded).replace(QStringLiteral("%20"), QStringLiteral("+"))
              << QString::fromLatin1(QUrl::toPercentEncoding(encoded))
              << QUrl::fromPercentEncoding(key.toUtf8())
              << QUrl::fromPercentEncoding(QString(key).replace(u'+', u' ').toUtf8())
              << key.toHtmlEscaped();
    }
    forms.erase(std::remove_if(forms.begin(), forms.end(), [](const QString &form) { return form.trimmed().isEmpty(); }),
                forms.end());
    forms.removeDuplicates();
    std::stable_sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return forms;
}

// A key this long is hidden wherever it stands apart, between any signs. A
// shorter one only where it stands as a word: "1" or "9117" are the digits
// of hosts and ports as well, and a key that short hides nothing anyway.
bool isLongForm(const QString &form)
{
    return form.trimmed().size() >= kMinLongKeyChars;
}

QString hideKeyForms(const QString &text, const QStringList &forms)
{
    QString shown;
    qsizetype from = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype hiddenSize = 0;
        // Asked only where a form stands.
        const auto opens = [&] {
            return at == 0 || opensWord(text.at(at - 1))
                || (text.at(at - 1) == u':' && colonOpensWord(text, at - 1));
        };
        for (const QString &form : forms) {
            if (text.at(at) != form.at(0) || !QStringView(text).mid(at).startsWith(form))
                continue;
            if (isLongForm(form) ? standsApart(text, at, form) : opens() && closesWordAt(text, at + form.size())) {
                hiddenSize = form.size();
                break;
            }
        }
        if (hiddenSize == 0) {
            ++at;
            continue;
        }
        shown += QStringView(text).mid(from, at - from);
        shown += kHidden;
        at += hiddenSize;
        from = at;
    }
    if (from == 0)
        return text; // nothing hidden: the text itself, not a copy
    shown += QStringView(text).mid(from);
    return shown;
}

// ---- A long key in any of its spellings ----
//
// A text is read as the bytes it spells: percent escapes decoded, as often
// as they nest ("%2520" is a blank) and whichever characters they encode,
// also where only the bytes of several units make one ("%25%32%30", each
// byte of "%20" encoded); "+" read as a blank (so are the key's own "+" and
// blanks: a form decodes one into the other); the JSON escapes "\/", "\\",
// "\"" and "\uXXXX"; the entities toHtmlEscaped() writes and numeric
// character references ("&#83;", "&#x53;"); letters folded to one case. The
// key spelt the same way is then looked for in the text's spelling as it is
// read, in time linear in both and with memory for the key only.

// The largest Unicode code point.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool isAsciiLetterOrDigit(char32_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// One byte of a text's spelling and the stretch of the text it was read
// from.
struct SpeltByte {
    char byte = 0;
    bool word = false;     // of a letter or a digit
    qsizetype start = 0;   // where its first unit starts
    qsizetype end = 0;     // where its last unit ends
};

class Speller {
public:
    explicit Speller(const QString &text) : m_text(text) {}

    // What one unit of the text stands for: a character, or a byte that an
    // escape gives (one of a character's bytes in UTF-8), and where the
    // next unit starts.
    struct Unit {
        char32_t meant;
        bool rawByte;
        qsizetype end;
    };

    // Reads the unit at `at`.
    Unit readUnit(qsizetype at) const
    {
        const QChar c = m_text.at(at);
        if (c == u'%') {
            int byte = hexAt(at + 1, 2);
            if (byte >= 0) {
                qsizetype end = at + 3;
                // "%25" and two hex digits: encoded again.
                while (byte == '%' && hexAt(end, 2) >= 0) {
                    byte = hexAt(end, 2);
                    end += 2;
                }
                return {char32_t(byte), byte >= 0x80, end};
            }
        } else if (c == u'\\' && at + 1 < m_text.size()) {
            const QChar next = m_text.at(at + 1);
            if (next == u'/' || next == u'\\' || next == u'"')
                return {next.unicode(), false, at + 2};
            const auto [unicode, end] = jsonUnicodeAt(at);
            if (end > at)
                return {unicode, false, end};
        } else if (c == u'&') {
            const auto [referenced, end] = numericReferenceAt(at);
            if (end > at)
                return {referenced, false, end};
            static const std::pair<QString, char16_t> kEntities[] = {
                {QStringLiteral("&amp;"), u'&'}, {QStringLiteral("&lt;"), u'<'}, {QStringLiteral("&gt;"), u'>'},
                {QStringLiteral("&quot;"), u'"'}};
            for (const auto &[entity, meant] : kEntities) {
                if (QStringView(m_text).mid(at, entity.size()).compare(entity, Qt::CaseInsensitive) == 0)
                    return {meant, false, at + entity.size()};
            }
        } else if (c.isHighSurrogate() && at + 1 < m_text.size() && m_text.at(at + 1).isLowSurrogate()) {
            return {QChar::surrogateToUcs4(c, m_text.at(at + 1)), false, at + 2};
        }
        return {c.unicode(), false, at + 1};
    }

    // A character of ASCII, case-folded, "+" as a blank.
    static char spellAscii(char32_t c)
    {
        if (c >= u'A' && c <= u'Z')
            return char(c + (u'a' - u'A'));
        return c == u'+' ? ' ' : char(c);
    }
    // One character, case-folded, "+" as a blank, in UTF-8.
    template <typename Sink>
    static void spell(char32_t c, Sink &&sink)
    {
        if (c < 0x80) {
            sink(spellAscii(c), isAsciiLetterOrDigit(c));
            return;
        }
        const bool word = QChar::isLetterOrNumber(c);
        c = QChar::toCaseFolded(c);
        if (c < 0x800) {
            sink(char(0xC0 | (c >> 6)), word);
            sink(char(0x80 | (c & 0x3F)), word);
        } else if (c < 0x10000) {
            sink(char(0xE0 | (c >> 12)), word);
            sink(char(0x80 | ((c >> 6) & 0x3F)), word);
            sink(char(0x80 | (c & 0x3F)), word);
        } else {
            sink(char(0xF0 | (c >> 18)), word);
            sink(char(0x80 | ((c >> 12) & 0x3F)), word);
            sink(char(0x80 | ((c >> 6) & 0x3F)), word);
            sink(char(0x80 | (c & 0x3F)), word);
        }
    }

private:
    // The value of the `digits` hex digits at `at`, or -1.
    int hexAt(qsizetype at, int digits) const
    {
        if (at + digits > m_text.size())
            return -1;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const int digit = hexDigitValue(m_text.at(at + i).unicode());
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }
    // A "\uXXXX" escape at `at` (a surrogate pair as two): its character and
    // end, or `at` as the end when there is none.
    std::pair<char32_t, qsizetype> jsonUnicodeAt(qsizetype at) const
    {
        const int unit = m_text.at(at + 1) == u'u' ? hexAt(at + 2, 4) : -1;
        if (unit < 0)
            return {0, at};
        if (QChar::isHighSurrogate(char32_t(unit)) && at + 7 < m_text.size() && m_text.at(at + 6) == u'\\'
            && m_text.at(at + 7) == u'u') {
            const int low = hexAt(at + 8, 4);
            if (low >= 0 && QChar::isLowSurrogate(char32_t(low)))
                return {QChar::surrogateToUcs4(char16_t(unit), char16_t(low)), at + 12};
        }
        return {char32_t(unit), at + 6};
    }
    // A numeric character reference at `at` ("&#83;", "&#x53;", "&#X53",
    // the ";" left out as browsers allow): its character and end, or `at`
    // as the end when there is none.
    std::pair<char32_t, qsizetype> numericReferenceAt(qsizetype at) const
    {
        qsizetype end = at + 2;
        if (end > m_text.size() || m_text.at(at + 1) != u'#')
            return {0, at};
        const bool hex = end < m_text.size() && (m_text.at(end) == u'x' || m_text.at(end) == u'X');
        if (hex)
            ++end;
        const qsizetype digitsStart = end;
        char32_t value = 0;
        for (; end < m_text.size(); ++end) {
            const char16_t c = m_text.at(end).unicode();
            const int digit = hex ? hexDigitValue(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 10) + char32_t(digit);
            if (value > kMaxCodePoint)
                return {0, at};
        }
        if (end == digitsStart)
            return {0, at};
        if (end < m_text.size() && m_text.at(end) == u';')
            ++end;
        return {value, end};
    }

    const QString &m_text;
};

// Decodes the percent escapes that only the bytes of several units make
// ("%" "\u0032" "0", or "%25%32%30") and hands every byte on in order. A
// "%" and a first hex digit wait for what follows; an escape's byte, the
// stretch of all three, is read again, as it may be a "%" once more.
class EscapeJoiner {
public:
    template <typename Sink>
    void push(const SpeltByte &b, Sink &sink)
    {
        if (m_held == 0 && b.byte != '%')
            sink(b);
        else
            join(b, sink);
    }
    // Hands on what still waits at the text's end.
    template <typename Sink>
    void finish(Sink &sink)
    {
        for (int i = 0; i < m_held; ++i)
            sink(m_waiting[i]);
        m_held = 0;
    }

private:
    template <typename Sink>
    void join(SpeltByte b, Sink &sink)
    {
        for (;;) {
            if (m_held == 0) {
                if (b.byte != '%') {
                    sink(b);
                    return;
                }
                m_waiting[m_held++] = b;
                return;
            }
            const int digit = hexDigitValue(char16_t(uchar(b.byte)));
            if (digit >= 0 && m_held == 1) {
                m_waiting[m_held++] = b;
                return;
            }
            if (digit >= 0) {
                const char32_t decoded = char32_t(hexDigitValue(char16_t(uchar(m_waiting[1].byte))) * 16 + digit);
                const qsizetype start = m_waiting[0].start;
                m_held = 0;
                if (decoded >= 0x80) {
                    b = {char(decoded), false, start, b.end};
                    continue;
                }
                Speller::spell(decoded, [&](char byte, bool word) { b = {byte, word, start, b.end}; });
                continue;
            }
            // No escape: what waited goes on as it was, then this byte.
            for (int i = 0; i < m_held; ++i)
                sink(m_waiting[i]);
            m_held = 0;
        }
    }

    SpeltByte m_waiting[2];
    int m_held = 0;
};

// Hands each byte of `text`'s spelling to `sink`, in order.
template <typename Sink>
void readSpelling(const QString &text, Sink &&sink)
{
    const Speller speller(text);
    EscapeJoiner joiner;
    const QChar *units = text.constData();
    for (qsizetype at = 0; at < text.size();) {
        // Most of a text stands for itself: a character of ASCII that
        // begins no escape.
        const char16_t c = units[at].unicode();
        if (c < 0x80 && c != u'%' && c != u'\\' && c != u'&') {
            joiner.push(SpeltByte{Speller::spellAscii(c), isAsciiLetterOrDigit(c), at, at + 1}, sink);
            ++at;
            continue;
        }
        const Speller::Unit unit = speller.readUnit(at);
        if (unit.rawByte)
            joiner.push(SpeltByte{char(unit.meant), false, at, unit.end}, sink);
        else
            Speller::spell(unit.meant, [&](char byte, bool word) { joiner.push(SpeltByte{byte, word, at, unit.end}, sink); });
        at = unit.end;
    }
    joiner.finish(sink);
}

// A key as spelt bytes, without blanks around, and whether its first and
// last characters are letters or digits.
struct SpeltKey {
    QByteArray bytes;  // empty when the key is shorter than kMinLongKeyChars characters
    bool wordAtStart = false;
    bool wordAtEnd = false;
};

SpeltKey speltLongKey(const QString &apiKey)
{
    QByteArray bytes;
    std::vector<bool> words;
    readSpelling(apiKey, [&](const SpeltByte &b) {
        bytes.append(b.byte);
        words.push_back(b.word);
    });
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype first = 0;
    qsizetype last = bytes.size();
    while (first < last && isBlank(bytes.at(first)))
        ++first;
    while (last > first && isBlank(bytes.at(last - 1)))
        --last;
    const QByteArray trimmed = bytes.mid(first, last - first);
    if (QString::fromUtf8(trimmed).size() < kMinLongKeyChars)
        return {};
    return {trimmed, words[size_t(first)], words[size_t(last - 1)]};
}

// Hides every spelling of `key` in `text` that stands apart (no part of a
// longer run of letters and digits, not a port): Knuth-Morris-Pratt on the
// text's spelling as it is read, with where each of the last key-length
// bytes began kept in a ring. A match waits for the byte after it, which
// says whether it stands apart.
QString hideSpeltKey(const QString &text, const SpeltKey &key)
{
    const QByteArray &bytes = key.bytes;
    const qsizetype length = bytes.size();
    if (length == 0)
        return text;
    std::vector<qsizetype> border(size_t(length), 0);
    for (qsizetype i = 1, k = 0; i < length; ++i) {
        while (k > 0 && bytes.at(i) != bytes.at(k))
            k = border[size_t(k - 1)];
        if (bytes.at(i) == bytes.at(k))
            ++k;
        border[size_t(i)] = k;
    }
    struct Recent {
        qsizetype start;  // where the unit of the byte starts
        bool wordBefore;  // the byte before it is of a letter or digit
    };
    std::vector<Recent> recent(size_t(length), Recent{}); // a ring
    size_t oldest = 0;                                     // its slot of the byte key-length bytes back
    const char *wanted = bytes.constData();
    qsizetype matched = 0;
    bool lastWord = false;
    qsizetype pendingStart = -1; // a match waiting for the byte after it
    qsizetype pendingEnd = -1;
    QString shown;
    qsizetype from = 0;
    const auto hide = [&](qsizetype start, qsizetype end) {
        if (start < from || isPort(text, start, end))
            return;
        shown += QStringView(text).mid(from, start - from);
        shown += kHidden;
        from = end;
    };
    const auto sink = [&](const SpeltByte &b) {
        if (pendingStart >= 0) {
            if (!(key.wordAtEnd && b.word))
                hide(pendingStart, pendingEnd);
            pendingStart = -1;
        }
        recent[oldest] = {b.start, lastWord};
        if (++oldest == size_t(length))
            oldest = 0;
        lastWord = b.word;
        while (matched > 0 && b.byte != wanted[matched])
            matched = border[size_t(matched - 1)];
        if (b.byte == wanted[matched])
            ++matched;
        if (matched == length) {
            const Recent &first = recent[oldest];
            if (!(key.wordAtStart && first.wordBefore)) {
                pendingStart = first.start;
                pendingEnd = b.end;
            }
            matched = border[size_t(length - 1)];
        }
    };
    readSpelling(text, sink);
    if (pendingStart >= 0)
        hide(pendingStart, pendingEnd);
    if (from == 0)
        return text;
    shown += QStringView(text).mid(from);
    return shown;
}

} // namespace

QString withoutApiKey(const QString &text, const QString &apiKey)
{
    const QStringView trimmedKey = QStringView(apiKey).trimmed();
    if (!apiKey.isEmpty() && (text == apiKey || (!trimmedKey.isEmpty() && QStringView(text).trimmed() == trimmedKey)))
        return kHidden;
    const QStringList forms = apiKey.trimmed().isEmpty() ? QStringList() : keyForms(apiKey);
    // The key's own forms first: a parameter's value ends at a blank or an
    // "&", which a decoded key may hold.
    const QString withoutLongKey = hideSpeltKey(text, speltLongKey(apiKey));
    return hideParameterValues(hideKeyForms(withoutLongKey, forms), forms);
}

} // namespace varmel
