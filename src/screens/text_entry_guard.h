#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <optional>

namespace varmel {

// Keeps text beyond an editor's limits out of it before the editor takes
// it. A text editor lays out and draws all it is given before anyone hears
// of the change: a paste of megabytes holds the window for seconds, only
// to be taken back. The guard looks at what a key, a paste (the keys, or a
// middle click's selection), a drop or an input method is about to put in
// and refuses it when a line of it is longer than maximumLineLength, or it
// would make the text longer than maximumLength (when it grows).
// An edit the guard lets through that is still refused later (by whoever
// reads the text) is taken back with takeBack().
class TextEntryGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A TextArea, TextEdit, TextField or TextInput.
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(int maximumLineLength READ maximumLineLength WRITE setMaximumLineLength NOTIFY limitsChanged)
    Q_PROPERTY(int maximumLength READ maximumLength WRITE setMaximumLength NOTIFY limitsChanged)

public:
    enum Refusal {
        LineTooLong,
        TextTooLong,
    };
    Q_ENUM(Refusal)

    explicit TextEntryGuard(QObject *parent = nullptr);

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    int maximumLineLength() const { return m_maximumLineLength; }
    void setMaximumLineLength(int length);
    int maximumLength() const { return m_maximumLength; }
    void setMaximumLength(int length);

    // Why `inserted`, put in place of [from, to) of `text`, is refused, or
    // nothing. A pure rule, for the event filter and tests.
    static std::optional<Refusal> refusalOf(const QString &text, qsizetype from, qsizetype to, const QString &inserted,
                                            qsizetype maximumLineLength, qsizetype maximumLength);

    // Takes the target's last edit back once the editor is done with it:
    // the edit was refused after it went in. An edit that was the editor's
    // own undo is taken back by a redo.
    Q_INVOKABLE void takeBack();

signals:
    void targetChanged();
    void limitsChanged();
    // Something was kept out of the editor.
    void refused(varmel::TextEntryGuard::Refusal refusal);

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
    int m_maximumLineLength = std::numeric_limits<int>::max();
    int m_maximumLength = std::numeric_limits<int>::max();
    bool m_refusingMiddleClick = false;
    // The last input was the undo key: what it changed is redone to take it back.
    bool m_lastInputUndid = false;
};

} // namespace varmel
