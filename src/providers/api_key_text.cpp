#include "providers/api_key_text.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace varmel {

namespace {

const QString kHidden = QString::fromUtf16(kHiddenApiKey);
const QString kParameterName = QStringLiteral("apikey");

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
    return c.isSpace() || QStringView(u"\"'([{<,;").contains(c);
}

bool closesWord(QChar c)
{
    return c.isSpace() || QStringView(u"\"')]}>,;&").contains(c);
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

QString hideParameterValues(const QString &text)
{
    QString shown;
    qsizetype from = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(kParameterName, at, Qt::CaseInsensitive)) >= 0) {
        const qsizetype afterName = at + kParameterName.size();
        const Nesting *nesting = nullptr;
        if (nameStandsAlone(text, at)) {
            for (const Nesting &n : kNestings) {
                if (QStringView(text).mid(afterName).startsWith(n.equals, Qt::CaseInsensitive))
                    nesting = &n;
            }
        }
        if (!nesting) {
            at = afterName;
            continue;
        }
        const qsizetype valueStart = afterName + nesting->equals.size();
        qsizetype valueEnd = valueStart;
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
        at = valueEnd;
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
// percent-encoded (either case of hex digits, "+" for a blank) and encoded twice.
QStringList keyForms(const QString &apiKey)
{
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(apiKey));
    QStringList forms{apiKey,
                      apiKey.trimmed(),
                      encoded,
                      lowerHex(encoded),
                      QString(encoded).replace(QStringLiteral("%20"), QStringLiteral("+")),
                      QString::fromLatin1(QUrl::toPercentEncoding(encoded))};
    forms.removeAll(QString());
    forms.removeDuplicates();
    // The longest first, so that a form is never masked half.
    std::stable_sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return forms;
}

QString hideStandaloneKey(const QString &text, const QString &apiKey)
{
    if (apiKey.trimmed().isEmpty())
        return text;
    const QStringList forms = keyForms(apiKey);
    QString shown;
    qsizetype from = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        bool hidden = false;
        if (at == 0 || opensWord(text.at(at - 1))) {
            for (const QString &form : forms) {
                if (QStringView(text).mid(at).startsWith(form) && closesWordAt(text, at + form.size())) {
                    shown += QStringView(text).mid(from, at - from);
                    shown += kHidden;
                    at += form.size();
                    from = at;
                    hidden = true;
                    break;
                }
            }
        }
        if (!hidden)
            ++at;
    }
    shown += QStringView(text).mid(from);
    return shown;
}

} // namespace

QString withoutApiKey(const QString &text, const QString &apiKey)
{
    if (!apiKey.isEmpty() && (text == apiKey || (!apiKey.trimmed().isEmpty() && text.trimmed() == apiKey.trimmed())))
        return kHidden;
    return hideStandaloneKey(hideParameterValues(text), apiKey);
}

} // namespace varmel
