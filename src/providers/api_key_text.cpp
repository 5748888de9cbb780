#include "providers/api_key_text.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <algorithm>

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
        const bool opens = at == 0 || opensWord(text.at(at - 1));
        for (const QString &form : forms) {
            if (text.at(at) != form.at(0) || !QStringView(text).mid(at).startsWith(form))
                continue;
            if (hiddenAnywhere(form) || (opens && closesWordAt(text, at + form.size()))) {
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
    shown += QStringView(text).mid(from);
    return shown;
}

} // namespace

QString withoutApiKey(const QString &text, const QString &apiKey)
{
    if (!apiKey.isEmpty() && (text == apiKey || (!apiKey.trimmed().isEmpty() && text.trimmed() == apiKey.trimmed())))
        return kHidden;
    const QStringList forms = apiKey.trimmed().isEmpty() ? QStringList() : keyForms(apiKey);
    // The key's own forms first: a parameter's value ends at a blank or an
    // "&", which a decoded key may hold.
    return hideParameterValues(hideKeyForms(text, forms), forms);
}

} // namespace varmel
