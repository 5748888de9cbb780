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

// The text holds a line of its own of `length` characters at `at`.
bool isWholeLine(const QString &text, qsizetype at, qsizetype length)
{
    return at >= 0 && at + length <= text.size() && (at == 0 || text[at - 1] == u'\n')
        && (at + length == text.size() || text[at + length] == u'\n');
}

// `where` says how `old` became `text`. An editor's word that does not fit
// the two texts is not taken.
bool isReadingOf(const QString &old, const QString &text, const TextChange &where)
{
    if (where.at < 0 || where.removed < 0 || where.inserted < 0 || where.at + where.removed > old.size()
        || where.at + where.inserted > text.size() || old.size() - where.removed + where.inserted != text.size())
        return false;
    return QStringView(old).left(where.at) == QStringView(text).left(where.at)
        && QStringView(old).mid(where.at + where.removed) == QStringView(text).mid(where.at + where.inserted);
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

QList<MirrorLines::HeldSpan> MirrorLines::heldSpans() const
{
    QList<HeldSpan> held;
    qsizetype start = 0;
    for (const Line &line : m_lines) {
        const qsizetype next = m_editorText.indexOf(u'\n', start);
        const qsizetype end = next < 0 ? m_editorText.size() : next;
        if (line.held)
            held.append({start, end});
        start = end + 1;
    }
    return held;
}

bool MirrorLines::keepsHeldLines(const QString &text, const QList<HeldSpan> &held, const TextChange &reading) const
{
    const qsizetype removedEnd = reading.at + reading.removed;
    for (const HeldSpan &span : held) {
        qsizetype placed = 0;
        if (span.end <= reading.at)
            placed = span.start;
        else if (span.start >= removedEnd)
            placed = span.start - reading.removed + reading.inserted;
        else if (reading.at <= span.start && span.end <= removedEnd)
            continue; // gone whole
        else
            return false;
        if (!isWholeLine(text, placed, span.end - span.start))
            return false;
    }
    return true;
}

bool MirrorLines::editsAHeldLine(const QString &text, const std::optional<TextChange> &where,
                                 const TextChange &least) const
{
    const QList<HeldSpan> held = heldSpans();
    if (held.isEmpty())
        return false;
    const QString &old = m_editorText;
    if (where && isReadingOf(old, text, *where))
        return !keepsHeldLines(text, held, *where);

    // The least the edit can have changed: old[prefix, oldEnd) became
    // text[prefix, prefix + inserted).
    const qsizetype prefix = least.at;
    const qsizetype removed = least.removed;
    const qsizetype inserted = least.inserted;
    const qsizetype oldEnd = prefix + removed;

    if (removed == 0 || inserted == 0) {
        // A deletion (or an insertion) has only its length and its text,
        // which may sit at any place where the same characters repeat
        // around it: deleting a held line with its line break looks like
        // deleting its end and the next line's start when that starts the
        // same way. The edit is kept when at one of those places it leaves
        // every held line untouched in a line of its own or takes it
        // whole; those places form runs that start or end where a held
        // line starts or ends, so those ends are the ones to try.
        const QString &longer = removed > 0 ? old : text;
        const qsizetype length = removed + inserted;
        qsizetype lowest = prefix;
        while (lowest > 0 && longer[lowest - 1] == longer[lowest - 1 + length])
            --lowest;
        QList<qsizetype> places{lowest, prefix};
        for (const HeldSpan &span : held) {
            for (const qsizetype at : {span.start, span.end, span.start - removed, span.end - removed}) {
                if (at > lowest && at < prefix)
                    places.append(at);
            }
        }
        return std::none_of(places.cbegin(), places.cend(), [&](qsizetype at) {
            return keepsHeldLines(text, held, {.at = at, .removed = removed, .inserted = inserted});
        });
    }

    // A replacement the editor made of itself (an undo or redo of a paste
    // over a selection) tells nothing of where it went: a text pasted over
    // a whole held line may start with "https://" as the line did. A held
    // line the least change touches is edited in part when the line left
    // with its first or last character is not its own form yet holds most
    // of it.
    const qsizetype growth = text.size() - old.size();
    const auto editedInPart = [&](qsizetype at, QStringView form) {
        const qsizetype lineStart = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
        const qsizetype next = text.indexOf(u'\n', at);
        const QStringView line = QStringView(text).mid(lineStart, (next < 0 ? text.size() : next) - lineStart);
        if (line == form)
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
    for (const HeldSpan &span : held) {
        if (prefix <= span.start && span.end <= oldEnd)
            continue;
        const QStringView form = QStringView(old).mid(span.start, span.end - span.start);
        // Its first character is left before the edit, its last after it.
        if (span.start < prefix && editedInPart(span.start, form))
            return true;
        if (span.end > oldEnd && editedInPart(span.end - 1 + growth, form))
            return true;
    }
    return false;
}

MirrorLines::Refusal MirrorLines::refusal(const QString &text, const std::optional<TextChange> &where) const
{
    const QString &old = m_editorText;
    if (text == old)
        return Refusal::none;
    const TextChange least = leastChange(old, text);
    if (editsAHeldLine(text, where, least))
        return Refusal::heldLineEdited;

    // The lines the edit made, each whole: from the first character that
    // differs to the last.
    const qsizetype prefix = least.at;
    const qsizetype newEnd = least.at + least.inserted;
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

MirrorLines::Edit MirrorLines::edit(const QString &text, const std::optional<TextChange> &where) const
{
    Edit edit;
    edit.refusal = refusal(text, where);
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
