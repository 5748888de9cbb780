/*
 * Filters a QML text editor's input events so a judge can refuse text before the editor takes it,
 * and watches textChanged to judge every other edit after the fact. eventFilter turns a key,
 * paste, middle click, drop or committed input-method string into the whole resulting text through
 * entered and asks acceptsEntry. An accepted entry is held in m_expected so targetTextChanged can
 * pass keepsEdit its span and paste flag. A refused change queues restore, which steps the
 * editor's undo, then puts back m_kept through replaceDifference and the cursor saved before the
 * input.
 */
#include "screens/text_entry_guard.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickTextDocument>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace varmel {

namespace {

// The characters at which a text editor starts a new line.
bool isEditorBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Text a key types: printable characters, tabs and line breaks, none of
// the control characters a shortcut reports.
bool typesText(const QKeyEvent &key)
{
    const QString text = key.text();
    if (text.isEmpty())
        return false;
    // Return reports "\r", which entered later reads as a line break.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint() || c == u'\t' || c == u'\r'; });
}

// The events with which the user may change an editor's text.
bool mayEdit(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Drop:
    case QEvent::InputMethod: return true;
    default: return false;
    }
}

} // namespace

TextEntryGuard::TextEntryGuard(QObject *parent) : QObject(parent) {}

void TextEntryGuard::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    if (m_target) {
        m_target->removeEventFilter(this);
        // The old target's textChanged must stop reaching targetTextChanged, or its edits would be
        // judged against the new target's kept text.
        disconnect(m_target, nullptr, this, nullptr);
    }
    m_target = target;
    m_expected.reset();
    // A restore queued for the old target then does nothing.
    m_restorePending = false;
    if (m_target) {
        m_target->installEventFilter(this);
        // The string form is used because textChanged belongs to the QML editor type, not to
        // QQuickItem.
        connect(m_target, SIGNAL(textChanged()), this, SLOT(targetTextChanged()));
        // The text present when the target is set is what the first refused edit goes back to.
        m_kept = targetText();
    }
    emit targetChanged();
}

void TextEntryGuard::setJudge(QObject *judge)
{
    if (m_judge == judge)
        return;
    m_judge = judge;
    emit judgeChanged();
}

QString TextEntryGuard::entered(const QString &text, qsizetype from, qsizetype to, const QString &inserted)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    // A range given backwards becomes empty at `from`, so nothing is removed.
    to = std::clamp<qsizetype>(to, from, text.size());
    QString read;
    read.reserve(text.size() - (to - from) + inserted.size());
    read += QStringView(text).left(from);
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        const QChar c = inserted[i];
        // A CRLF pair becomes one break: the "\r" is dropped and the "\n" kept, so "a\r\nb" enters
        // as "a\nb".
        if (c == u'\r' && i + 1 < inserted.size() && inserted[i + 1] == u'\n')
            continue;
        read += isEditorBreak(c) ? QChar(u'\n') : c == QChar::Nbsp ? QChar(u' ') : c;
    }
    read += QStringView(text).mid(to);
    return read;
}

QString TextEntryGuard::targetText() const
{
    return m_target ? m_target->property("text").toString() : QString();
}

TextEntryGuard::Cursor TextEntryGuard::cursor() const
{
    const qsizetype position = m_target->property("cursorPosition").toInt();
    const qsizetype start = m_target->property("selectionStart").toInt();
    const qsizetype end = m_target->property("selectionEnd").toInt();
    // The anchor is whichever selection end the cursor is not at: selection 2 to 5 with the cursor
    // at 2 gives anchor 5; no selection gives anchor equal to position.
    return {position, start == end ? position : position == start ? end : start};
}

void TextEntryGuard::placeCursor(Cursor cursor)
{
    // The restored text may be shorter than the one the cursor was saved in, hence the clamps.
    const qsizetype length = targetText().size();
    const int position = int(std::clamp<qsizetype>(cursor.position, 0, length));
    const int anchor = int(std::clamp<qsizetype>(cursor.anchor, 0, length));
    if (anchor == position)
        m_target->setProperty("cursorPosition", position);
    else
        QMetaObject::invokeMethod(m_target, "select", Qt::DirectConnection, Q_ARG(int, anchor), Q_ARG(int, position));
}

TextEntryJudge *TextEntryGuard::textJudge() const
{
    // A judge object that is not also a TextEntryJudge yields null, and then the guard lets every
    // edit through.
    return dynamic_cast<TextEntryJudge *>(m_judge.data());
}

qsizetype TextEntryGuard::positionAt(QPointF point) const
{
    int position = -1;
    QMetaObject::invokeMethod(m_target, "positionAt", Qt::DirectConnection, Q_RETURN_ARG(int, position),
                              Q_ARG(qreal, point.x()), Q_ARG(qreal, point.y()));
    // When the call fails or finds no position, the insertion goes at the cursor instead.
    return position < 0 ? m_target->property("cursorPosition").toInt() : position;
}

std::optional<TextEntryGuard::Insertion> TextEntryGuard::insertionOf(QEvent *event) const
{
    const qsizetype selectionStart = m_target->property("selectionStart").toInt();
    const qsizetype selectionEnd = m_target->property("selectionEnd").toInt();
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Paste is checked first, since the paste shortcut's own text is a control character that
        // typesText rejects.
        if (key->matches(QKeySequence::Paste))
            return Insertion{QGuiApplication::clipboard()->text(QClipboard::Clipboard), selectionStart, selectionEnd,
                             true};
        if (!typesText(*key))
            return std::nullopt;
        return Insertion{key->text(), selectionStart, selectionEnd, false};
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only platforms with a selection clipboard paste on a middle click.
        if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection())
            return std::nullopt;
        const qsizetype at = positionAt(mouse->position());
        return Insertion{QGuiApplication::clipboard()->text(QClipboard::Selection), at, at, true};
    }
    case QEvent::Drop: {
        const auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasText())
            return std::nullopt;
        const qsizetype at = positionAt(drop->position());
        return Insertion{drop->mimeData()->text(), at, at, true};
    }
    case QEvent::InputMethod: {
        const auto *input = static_cast<QInputMethodEvent *>(event);
        // An event carrying only preedit text puts nothing in yet.
        if (input->commitString().isEmpty())
            return std::nullopt;
        return Insertion{input->commitString(), selectionStart, selectionEnd, false};
    }
    default: return std::nullopt;
    }
}

bool TextEntryGuard::eventFilter(QObject *watched, QEvent *event)
{
    // Only the target's events are looked at; the rest pass on untouched.
    if (watched != m_target)
        return false;
    if (mayEdit(event->type())) {
        // An edit refused after the fact is taken back before the next input
        // reaches the editor, should that come before the queued restore.
        restore();
        // Each new editing input replaces any expectation left by an earlier one, and the cursor
        // is saved for a later restore.
        m_expected.reset();
        m_before = cursor();
        m_lastInputUndid =
            event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo);
    }
    // The release of a middle click whose paste was refused goes too.
    if (event->type() == QEvent::MouseButtonRelease && m_refusingMiddleClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton) {
        m_refusingMiddleClick = false;
        return true;
    }
    TextEntryJudge *judge = textJudge();
    // Without a judge every input reaches the editor.
    if (!judge)
        return false;
    const std::optional<Insertion> insertion = insertionOf(event);
    if (!insertion)
        return false;
    const QString text = targetText();
    const qsizetype at = std::clamp<qsizetype>(insertion->from, 0, text.size());
    // Same clamps as entered applies, so the span matches the text it builds.
    const qsizetype removed = std::clamp<qsizetype>(insertion->to, at, text.size()) - at;
    TextEntryJudge::Entry entry(entered(text, insertion->from, insertion->to, insertion->text), std::nullopt,
                                insertion->pasted);
    // Inserted length comes from the normalised text: "ab" with 0 to 1 selected and "x\r\ny"
    // pasted gives "x\nyb", so inserted is 4 - 2 + 1 = 3.
    entry.span = TextChange{.at = at, .removed = removed, .inserted = entry.text.size() - text.size() + removed};
    if (judge->acceptsEntry(entry)) {
        m_expected = std::move(entry);
        // Kept as expected so the text change that follows is judged with its span and paste flag;
        // returning false lets the editor take the input.
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress)
        m_refusingMiddleClick = true;
    // A refused drop tells its source nothing was taken.
    if (event->type() == QEvent::Drop)
        event->ignore();
    else
        event->accept();
    return true;
}

void TextEntryGuard::targetTextChanged()
{
    // Changes made by restore itself are not judged again.
    if (m_restoring || !m_target)
        return;
    const QString text = targetText();
    // The expectation applies only to the first change after the input; a later change is judged
    // without it.
    const std::optional<TextEntryJudge::Entry> expected = std::exchange(m_expected, std::nullopt);
    if (text == m_kept) {
        // The edit already led back to the kept text, so a queued restore has nothing to do.
        m_restorePending = false;
        return;
    }
    TextEntryJudge *judge = textJudge();
    // The expected entry is used only when the editor produced exactly that text; anything else is
    // judged as plain text with no span.
    TextEntryJudge::Entry entry = expected && expected->text == text ? *expected : TextEntryJudge::Entry(text);
    if (!judge || judge->keepsEdit(entry)) {
        m_kept = text;
        m_restorePending = false;
        return;
    }
    // The editor is still in the midst of the edit: it is taken back once
    // the editor is done with it.
    if (!m_restorePending) {
        m_restorePending = true;
        // Queued so the editor finishes its own edit before it is undone; one restore serves any
        // number of refused changes in between.
        QMetaObject::invokeMethod(this, &TextEntryGuard::restore, Qt::QueuedConnection);
    }
}

void TextEntryGuard::restore()
{
    // Also called from eventFilter when nothing is pending, in which case it returns at once.
    if (!m_restorePending || !m_target)
        return;
    m_restorePending = false;
    const QScopedValueRollback<bool> restoring(m_restoring, true);
    // An undo key's change is taken back with redo; any other edit with undo.
    QMetaObject::invokeMethod(m_target, m_lastInputUndid ? "redo" : "undo", Qt::DirectConnection);
    // Whatever the undo took beyond the refused edit goes back in, so the text equals the last
    // kept one.
    replaceDifference(m_kept);
    placeCursor(m_before);
}

void TextEntryGuard::replaceDifference(const QString &text)
{
    const QString now = targetText();
    if (now == text)
        return;
    auto *document = m_target->property("textDocument").value<QQuickTextDocument *>();
    if (!document || !document->textDocument()) {
        // With no document the whole text is set through the property instead.
        m_target->setProperty("text", text);
        return;
    }
    // Only the span that differs is replaced: "abXd" back to "abcd" replaces the "X" at 2 with
    // "c".
    const TextChange change = leastChange(now, text);
    QTextCursor cursor(document->textDocument());
    // One edit block makes the replacement a single undo step.
    cursor.beginEditBlock();
    cursor.setPosition(int(change.at));
    cursor.setPosition(int(change.at + change.removed), QTextCursor::KeepAnchor);
    cursor.insertText(text.mid(change.at, change.inserted));
    cursor.endEditBlock();
}

} // namespace varmel
