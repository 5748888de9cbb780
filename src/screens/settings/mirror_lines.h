#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "screens/text_change.h"

namespace varmel {

// The mirrors editor's text and the lines it stands for.
//
// Laying out a line costs time and memory in its whole length at every key,
// so a stored line longer than kHeldLineChars is held: the editor shows it
// as its start and "…", and that line of the editor stands for the whole
// stored line, kept or deleted whole. Which stored line an editor line
// stands for depends on the editor's text alone, never on how the editor
// got there: whatever keys, undo, redo, cut and paste lead to a text, its
// lines stand for the same stored lines. An editor line in the form in
// which a stored line was shown is that stored line, byte for byte (its own
// line break too: the editor reads some characters back otherwise); any
// other line is what the editor shows.
//
// Edits the editor cannot show truthfully are refused, so the editor can
// take them back: any edit of a held line but its removal whole (whatever
// is left of it, and whatever it is made to look like), a line the user
// makes longer than kHeldLineChars, and a text growing past kMaxEditorChars.
class MirrorLines {
public:
    // An address is far shorter.
    static constexpr qsizetype kHeldLineChars = 1000;
    // Hundreds of addresses; more only slows the editor down.
    static constexpr qsizetype kMaxEditorChars = 100'000;

    struct Address {
        QString text; // trimmed
        bool valid = false;
    };

    struct Line {
        QString text;      // as kept: a stored line byte for byte
        QString lineBreak; // the break after it as kept; none after the last line
        bool held = false; // shown as its start and "…"
        QList<Address> addresses;
    };

    enum class Refusal {
        none,
        heldLineEdited, // a held line changed in part, or joined to another
        lineTooLong,    // a line made longer than kHeldLineChars
        textTooLong,    // the text grew past kMaxEditorChars
    };

    struct Edit {
        Refusal refusal = Refusal::none;
        QList<Line> lines;
    };

    MirrorLines();

    // The lines of a text as stored, shown afresh.
    void load(const QString &text);
    // What the editor shows: the lines' shown forms joined by line feeds.
    const QString &editorText() const { return m_editorText; }
    const QList<Line> &lines() const { return m_lines; }
    // The whole text as kept, line breaks included.
    QString keptText() const;

    // What the editor's text `text` stands for, or why the edit from the
    // current text to it is refused. Changes nothing. `where` is where the
    // edit went, when the editor tells; without it the edit is read from
    // the two texts alone.
    Edit edit(const QString &text, const std::optional<TextChange> &where = std::nullopt) const;
    // Why the edit from the current text to `text` is refused, if it is.
    Refusal refusal(const QString &text, const std::optional<TextChange> &where = std::nullopt) const;
    // Takes an edit that was not refused.
    void accept(const QString &text, QList<Line> lines);

    // The lines of a text split at every line break, trimmed of blanks and
    // tabs, empty ones dropped.
    static QStringList splitLines(const QString &text);
    // Only http and https addresses with a host pass.
    static bool isValidAddress(const QString &text);

private:
    struct StoredLine {
        QString text;
        QString shown;
        QString lineBreak;
        bool held = false;
        QList<Address> addresses;
    };

    // A held line's place in the editor's text.
    struct HeldSpan {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    Line lineFor(const QString &shown, qsizetype occurrence, bool last) const;
    QList<HeldSpan> heldSpans() const;
    // Whether the edit to `text`, read as `reading`, leaves each held line
    // gone whole or untouched in a line of its own.
    bool keepsHeldLines(const QString &text, const QList<HeldSpan> &held, const TextChange &reading) const;
    // `least` is the least change from the current text to `text`.
    bool editsAHeldLine(const QString &text, const std::optional<TextChange> &where, const TextChange &least) const;
    static QList<Address> addressesOf(const QString &text);

    QList<StoredLine> m_stored;
    // The stored lines by the form the editor shows them in, in order.
    QHash<QString, QList<qsizetype>> m_storedByShown;
    QList<Line> m_lines;
    QString m_editorText;
    // Lines the user made, by their text: each is checked once.
    mutable QHash<QString, QList<Address>> m_checked;
};

} // namespace varmel
