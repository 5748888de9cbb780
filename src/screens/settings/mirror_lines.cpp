#include "screens/settings/mirror_lines.h"

#include "providers/provider_url.h"
#include "providers/shown_text.h"
#include "storage/fmt.h"

#include <QSet>

#include <algorithm>

namespace varmel {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default: return false;
    }
}

// The breaks at which the editor starts a new line: its document reads each
// back as one line feed. The other breaks of a mirror text stay inside the
// editor's line as they are.
qsizetype editorBreakLength(const QString &text, qsizetype at)
{
    switch (text[at].unicode()) {
    case u'\r': return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    case u'\n':
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator: return 1;
    default: return 0;
    }
}

// A line as the editor reads it back: its document turns a no-break space
// into a space and starts a new line at a frame mark.
QString asTheEditorReadsIt(QString text)
{
    for (QChar &c : text) {
        switch (c.unicode()) {
        case QChar::Nbsp: c = u' '; break;
        case 0xFDD0: // frame marks
        case 0xFDD1: c = QChar::ReplacementCharacter; break;
        default: break;
        }
    }
    return text;
}

// A held line's form: its start and "…", then, where another held line has
// the same start, a number that tells them apart. Never longer than the
// longest line the user may make, so a copy of it can be pasted.
QString heldForm(const QString &text, qsizetype number)
{
    const QString suffix = number > 1 ? QStringLiteral(" (%1)").arg(number) : QString();
    return asTheEditorReadsIt(ShownText::cut(text, MirrorLines::kHeldLineChars - 1 - suffix.size())) + suffix;
}

} // namespace

MirrorLines::MirrorLines()
{
    load(QString());
}

QStringList MirrorLines::splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        QString line = Fmt::trimmedBlanks(QStringView(text).mid(start, i - start)).toString();
        if (!line.isEmpty())
            lines.append(std::move(line));
        start = i + 1;
    }
    return lines;
}

// The scheme is read first: parsing a line of a megabyte only to find it is
// not an address takes tens of milliseconds.
bool MirrorLines::isValidAddress(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    const QStringView address = QStringView(text).mid(start);
    if (!address.startsWith(QLatin1String("http:"), Qt::CaseInsensitive)
        && !address.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        return false;
    return ProviderURL::validate(text).has_value();
}

QList<MirrorLines::Address> MirrorLines::addressesOf(const QString &text)
{
    QList<Address> addresses;
    for (const QString &address : splitLines(text))
        addresses.append({address, isValidAddress(address)});
    return addresses;
}

void MirrorLines::load(const QString &text)
{
    m_stored.clear();
    m_storedByShown.clear();
    m_checked.clear();
    qsizetype start = 0;
    for (qsizetype at = 0; at <= text.size();) {
        const qsizetype breakLength = at < text.size() ? editorBreakLength(text, at) : 0;
        if (at < text.size() && breakLength == 0) {
            ++at;
            continue;
        }
        const QString line = text.mid(start, at - start);
        m_stored.append({.text = line,
                         .shown = {},
                         .lineBreak = text.mid(at, breakLength),
                         .held = line.size() > kHeldLineChars,
                         .addresses = addressesOf(line)});
        if (at == text.size())
            break;
        at += breakLength;
        start = at;
    }

    // The shown forms of the lines shown whole first, so that a held line's
    // form is never one of theirs.
    QHash<QString, QString> textByShown;
    for (StoredLine &line : m_stored) {
        if (!line.held) {
            line.shown = asTheEditorReadsIt(line.text);
            textByShown.insert(line.shown, line.text);
        }
    }
    for (StoredLine &line : m_stored) {
        if (!line.held)
            continue;
        for (qsizetype number = 1;; ++number) {
            line.shown = heldForm(line.text, number);
            const auto taken = textByShown.constFind(line.shown);
            if (taken == textByShown.cend() || *taken == line.text)
                break;
        }
        textByShown.insert(line.shown, line.text);
    }

    m_lines.clear();
    QStringList shown;
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
        const StoredLine &line = m_stored.at(i);
        m_storedByShown[line.shown].append(i);
        m_lines.append({line.text, line.lineBreak, line.held, line.addresses});
        shown.append(line.shown);
    }
    m_editorText = shown.join(u'\n');
}

QString MirrorLines::keptText() const
{
    QString text;
    for (const Line &line : m_lines)
        text += line.text + line.lineBreak;
    return text;
}

MirrorLines::Line MirrorLines::lineFor(const QString &shown, qsizetype occurrence, bool last) const
{
    const auto stored = m_storedByShown.constFind(shown);
    if (stored != m_storedByShown.cend()) {
        // The n-th line of a form is the n-th stored line of that form; a
        // copy beyond them is a copy of the last.
        const StoredLine &line = m_stored.at(stored->at(std::min(occurrence, stored->size() - 1)));
        const QString lineBreak = last ? QString() : line.lineBreak.isEmpty() ? QStringLiteral("\n") : line.lineBreak;
        return {line.text, lineBreak, line.held, line.addresses};
    }
    auto checked = m_checked.constFind(shown);
    if (checked == m_checked.cend())
        checked = m_checked.insert(shown, addressesOf(shown));
    return {shown, last ? QString() : QStringLiteral("\n"), false, *checked};
}

MirrorLines::Refusal MirrorLines::refusal(const QString &text) const
{
    const QString &old = m_editorText;

    // The edit replaced old[prefix, oldEnd) by text[prefix, newEnd).
    const qsizetype common = std::min(old.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == text[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    const qsizetype oldEnd = old.size() - suffix;
    const qsizetype newEnd = text.size() - suffix;
    const qsizetype growth = text.size() - old.size();

    // A held line goes whole, or stays a line of its own. What is left of
    // it, where the edit did not take it all, must not be most of it in a
    // line that no longer stands for a stored line: then it was edited in
    // part. (Less than half of it may be left by chance: a text pasted over
    // it starts with "https://" too.)
    const auto editedInPart = [&](qsizetype at, QStringView form) {
        const qsizetype lineStart = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
        const qsizetype next = text.indexOf(u'\n', at);
        const QStringView line = QStringView(text).mid(lineStart, (next < 0 ? text.size() : next) - lineStart);
        if (m_storedByShown.contains(line.toString()))
            return false;
        const qsizetype shorter = std::min(line.size(), form.size());
        qsizetype head = 0;
        while (head < shorter && line[head] == form[head])
            ++head;
        qsizetype tail = 0;
        while (head + tail < shorter && line[line.size() - 1 - tail] == form[form.size() - 1 - tail])
            ++tail;
        return 2 * (head + tail) > form.size();
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const qsizetype next = old.indexOf(u'\n', start);
        const qsizetype end = next < 0 ? old.size() : next;
        if (m_lines.at(i).held && !(prefix <= start && end <= oldEnd)) {
            const QStringView form = QStringView(old).mid(start, end - start);
            // Its first character is left before the edit, its last after it.
            if (start < prefix && editedInPart(start, form))
                return Refusal::heldLineEdited;
            if (end > oldEnd && editedInPart(end - 1 + growth, form))
                return Refusal::heldLineEdited;
        }
        start = end + 1;
    }

    // The lines the edit made, each whole.
    for (qsizetype at = prefix == 0 ? 0 : text.lastIndexOf(u'\n', prefix - 1) + 1; at <= newEnd;) {
        const qsizetype next = text.indexOf(u'\n', at);
        const qsizetype end = next < 0 ? text.size() : next;
        if (end - at > kHeldLineChars && !m_storedByShown.contains(text.mid(at, end - at)))
            return Refusal::lineTooLong;
        if (next < 0)
            break;
        at = next + 1;
    }
    if (text.size() > kMaxEditorChars && text.size() > old.size())
        return Refusal::textTooLong;
    return Refusal::none;
}

MirrorLines::Edit MirrorLines::edit(const QString &text) const
{
    Edit edit;
    edit.refusal = refusal(text);
    if (edit.refusal != Refusal::none)
        return edit;
    QHash<QString, qsizetype> occurrences;
    qsizetype start = 0;
    for (;;) {
        const qsizetype next = text.indexOf(u'\n', start);
        const QString shown = text.mid(start, (next < 0 ? text.size() : next) - start);
        edit.lines.append(lineFor(shown, occurrences[shown]++, next < 0));
        if (next < 0)
            break;
        start = next + 1;
    }
    return edit;
}

void MirrorLines::accept(const QString &text, QList<Line> lines)
{
    m_editorText = text;
    m_lines = std::move(lines);
    // Only the lines there now stay checked: the texts passed through while
    // typing would add up.
    QSet<QString> current;
    for (const Line &line : std::as_const(m_lines))
        current.insert(line.text);
    m_checked.removeIf([&](const QHash<QString, QList<Address>>::iterator it) { return !current.contains(it.key()); });
}

} // namespace varmel
