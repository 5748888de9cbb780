#pragma once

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
    // Whether the editor may take `text`, the whole text as it would be;
    // where not, the judge tells the user why.
    virtual bool acceptsEntry(const QString &text) = 0;

protected:
    ~TextEntryJudge() = default;
};

// Asks an editor's judge before text goes into it. A text editor lays out
// and draws all it is given before anyone hears of the change: a paste of
// megabytes holds the window for seconds, and taking a key back after it
// went in takes back whatever the editor's undo merged it with. The guard
// looks at what a key, a paste (the keys, or a middle click's selection), a
// drop or an input method is about to put in, works out the text that would
// result, and keeps the input out when the judge refuses that text. Edits
// that take text out (deletions, cuts, undo) are judged after the fact, and
// taken back with takeBack().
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

    // Takes the target's last edit back once the editor is done with it:
    // the edit was refused after it went in. An edit that was the editor's
    // own undo is taken back by a redo.
    Q_INVOKABLE void takeBack();

signals:
    void targetChanged();
    void judgeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The text that would go in, and where, for an event that inserts one.
    struct Insertion {
        QString text;
        qsizetype from = 0;
        qsizetype to = 0;
    };
    std::optional<Insertion> insertionOf(QEvent *event) const;
    qsizetype positionAt(QPointF point) const;

    QPointer<QQuickItem> m_target;
    QPointer<QObject> m_judge;
    bool m_refusingMiddleClick = false;
    // The last input was the undo key: what it changed is redone to take it back.
    bool m_lastInputUndid = false;
};

} // namespace varmel
