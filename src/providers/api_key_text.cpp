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

// A key this long is hidden wherever it stands, inside other words too. A
// shorter one only where it stands as a word: "1" or "9117" are the digits
// of hosts and ports as well, and a key that short hides nothing anyway.
bool hiddenAnywhere(const QString &form)
{
    return form.trimmed().size() >= kMinKeyCharsHiddenAnywhere;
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
            if (hiddenAnywhere(form) || (opens() && closesWordAt(text, at + form.size()))) {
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
// as they nest ("%2520" is a blank) and whichever characters they encode;
// "+" read as a blank (so are the key's own "+" and blanks: a form decodes
// one into the other); the JSON escapes "\/", "\\", "\"" and "\uXXXX";
// the entities toHtmlEscaped() writes; letters folded to one case. The key
// spelt the same way is then looked for in the text's spelling as it is
// read, in time linear in both and with memory for the key only.
class Speller {
public:
    explicit Speller(const QString &text) : m_text(text) {}

    // Reads the unit at `at` and hands each byte it spells to `sink`;
    // returns where the next unit starts.
    template <typename Sink>
    qsizetype readUnit(qsizetype at, Sink &&sink) const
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
                if (byte < 0x80)
                    spell(char32_t(byte), sink);
                else
                    sink(char(byte));
                return end;
            }
        } else if (c == u'\\' && at + 1 < m_text.size()) {
            const QChar next = m_text.at(at + 1);
            if (next == u'/' || next == u'\\' || next == u'"') {
                spell(next.unicode(), sink);
                return at + 2;
            }
            const auto [unicode, end] = jsonUnicodeAt(at);
            if (end > at) {
                spell(unicode, sink);
                return end;
            }
        } else if (c == u'&') {
            static const std::pair<QString, char16_t> kEntities[] = {
                {QStringLiteral("&amp;"), u'&'}, {QStringLiteral("&lt;"), u'<'}, {QStringLiteral("&gt;"), u'>'},
                {QStringLiteral("&quot;"), u'"'}, {QStringLiteral("&#39;"), u'\''}};
            for (const auto &[entity, meant] : kEntities) {
                if (QStringView(m_text).mid(at, entity.size()).compare(entity, Qt::CaseInsensitive) == 0) {
                    spell(meant, sink);
                    return at + entity.size();
                }
            }
        } else if (c.isHighSurrogate() && at + 1 < m_text.size() && m_text.at(at + 1).isLowSurrogate()) {
            spell(QChar::surrogateToUcs4(c, m_text.at(at + 1)), sink);
            return at + 2;
        }
        spell(c.unicode(), sink);
        return at + 1;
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
    // One character, case-folded, "+" as a blank, in UTF-8.
    template <typename Sink>
    static void spell(char32_t c, Sink &&sink)
    {
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                c += u'a' - u'A';
            else if (c == u'+')
                c = u' ';
            sink(char(c));
            return;
        }
        c = QChar::toCaseFolded(c);
        if (c < 0x800) {
            sink(char(0xC0 | (c >> 6)));
            sink(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            sink(char(0xE0 | (c >> 12)));
            sink(char(0x80 | ((c >> 6) & 0x3F)));
            sink(char(0x80 | (c & 0x3F)));
        } else {
            sink(char(0xF0 | (c >> 18)));
            sink(char(0x80 | ((c >> 12) & 0x3F)));
            sink(char(0x80 | ((c >> 6) & 0x3F)));
            sink(char(0x80 | (c & 0x3F)));
        }
    }

    const QString &m_text;
};

// The key as spelt bytes, without blanks around; empty when it is shorter
// than kMinKeyCharsHiddenAnywhere characters.
QByteArray speltLongKey(const QString &apiKey)
{
    QByteArray spelt;
    const Speller speller(apiKey);
    for (qsizetype at = 0; at < apiKey.size();)
        at = speller.readUnit(at, [&](char byte) { spelt.append(byte); });
    spelt = spelt.trimmed();
    return QString::fromUtf8(spelt).size() >= kMinKeyCharsHiddenAnywhere ? spelt : QByteArray();
}

// Hides every spelling of `key` (spelt) in `text`: Knuth-Morris-Pratt on
// the text's spelling as it is read, with where each of the last key-length
// bytes began kept in a ring.
QString hideSpeltKey(const QString &text, const QByteArray &key)
{
    const qsizetype length = key.size();
    if (length == 0)
        return text;
    std::vector<qsizetype> border(size_t(length), 0);
    for (qsizetype i = 1, k = 0; i < length; ++i) {
        while (k > 0 && key.at(i) != key.at(k))
            k = border[size_t(k - 1)];
        if (key.at(i) == key.at(k))
            ++k;
        border[size_t(i)] = k;
    }
    std::vector<qsizetype> unitOf(size_t(length), 0); // a ring: the unit each recent byte came from
    qsizetype read = 0;                                // bytes spelt so far
    qsizetype matched = 0;
    qsizetype unit = 0;
    qsizetype matchStart = -1;
    const auto sink = [&](char byte) {
        unitOf[size_t(read % length)] = unit;
        ++read;
        while (matched > 0 && byte != key.at(matched))
            matched = border[size_t(matched - 1)];
        if (byte == key.at(matched))
            ++matched;
        if (matched == length) {
            if (matchStart < 0)
                matchStart = unitOf[size_t(read % length)];
            matched = 0;
        }
    };
    const Speller speller(text);
    QString shown;
    qsizetype from = 0;
    while (unit < text.size()) {
        const qsizetype next = speller.readUnit(unit, sink);
        if (matchStart >= from) {
            shown += QStringView(text).mid(from, matchStart - from);
            shown += kHidden;
            from = next;
        }
        matchStart = -1;
        unit = next;
    }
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
