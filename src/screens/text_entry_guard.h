#pragma once

#include "screens/text_change.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace varmel {

// Whoever reads an editor's text and may refuse some of it.
class TextEntryJudge {
public:
    // An edit of the editor: its whole text as it is, or would be, after it.
    struct Entry {
        Entry(QString text = {}, std::optional<TextChange> span = std::nullopt, bool pasted = false)
            : text(std::move(text)), span(span), pasted(pasted)
        {
        }

        QString text;
        // Where it went, when the editor said so.
        std::optional<TextChange> span;
        // A paste (the keys, or a middle click's selection) or a drop.
        bool pasted = false;
    };

    // Whether the editor may take a key, paste, drop or input method's
    // text; where not, the judge tells the user why. Keeps nothing.
    virtual bool acceptsEntry(const Entry &entry) = 0;
    // The editor's text changed, by whatever means: true when the judge
    // keeps the change; false when it refused it and told the user why,
    // and the editor is to go back to its text from before the edit.
    virtual bool keepsEdit(const Entry &entry) = 0;

protected:
    ~TextEntryJudge() = default;
};

// Stands between an editor and its judge: every change of the editor's
// text goes to the judge, and one it refuses is taken back, alone.
//
// A text editor lays out and draws all it is given before anyone hears of
// the change: a paste of megabytes holds the window for seconds. The guard
// looks at what a key, a paste (the keys, or a middle click's selection), a
// drop or an input method is about to put in, works out the text that would
// result, and keeps the input out when the judge refuses that text. Edits
// that take text out (deletions, cuts, undo) and edits made by other means
// are judged after the fact, once in the editor.
//
// Taking such an edit back with the editor's undo would take back whatever
// the undo merged it with (Qt's undo makes one step of a whole run of keys),
// already kept by the judge. So the guard keeps the text of the last edit
// the judge kept, and the cursor and selection before each input, and
// puts both back once the editor is done with the refused edit: the undo
// steps back, and what it took that the judge had kept goes in again as
// one step, so the next undo takes back what the user did before.
class TextEntryGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A TextArea or TextEdit.
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    // A QObject that is a TextEntryJudge.
    Q_PROPERTY(QObject *judge READ judge WRITE setJudge NOTIFY judgeChanged)

public:
    explicit TextEntryGuard(QObject *parent = nullptr);

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QObject *judge() const { return m_judge; }
    void setJudge(QObject *judge);

    // `text` with [from, to) replaced by `inserted`, as the editor reads it
    // back: its document ends a line at any line or paragraph break and
    // turns a no-break space into a space.
    static QString entered(const QString &text, qsizetype from, qsizetype to, const QString &inserted);

signals:
    void targetChanged();
    void judgeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void targetTextChanged();

private:
    // The text that would go in, and where, for an event that inserts one.
    struct Insertion {
        QString text;
        qsizetype from = 0;
        qsizetype to = 0;
        bool pasted = false;
    };
    // Where the cursor is, and the other end of the selection.
    struct Cursor {
        qsizetype position = 0;
        qsizetype anchor = 0;
    };
    std::optional<Insertion> insertionOf(QEvent *event) const;
    qsizetype positionAt(QPointF point) const;
    QString targetText() const;
    Cursor cursor() const;
    void placeCursor(Cursor cursor);
    TextEntryJudge *textJudge() const;
    // Puts back the kept text once the editor is done with the edit the
    // judge refused.
    void restore();
    // Turns the target's text into `text` in one undo step.
    void replaceDifference(const QString &text);

    QPointer<QQuickItem> m_target;
    QPointer<QObject> m_judge;
    // The text of the last edit the judge kept.
    QString m_kept;
    // The insertion the judge let in last, until the editor's text changes.
    std::optional<TextEntryJudge::Entry> m_expected;
    Cursor m_before;
    bool m_restorePending = false;
    bool m_restoring = false;
    bool m_refusingMiddleClick = false;
    // The last input was the undo key: what it changed is redone to take it back.
    bool m_lastInputUndid = false;
};

} // namespace varmel
