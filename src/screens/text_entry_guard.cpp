#include "screens/text_entry_guard.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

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
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint() || c == u'\t' || c == u'\r'; });
}

} // namespace

TextEntryGuard::TextEntryGuard(QObject *parent) : QObject(parent) {}

void TextEntryGuard::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (m_target)
        m_target->installEventFilter(this);
    emit targetChanged();
}

void TextEntryGuard::setMaximumLineLength(int length)
{
    if (m_maximumLineLength == length)
        return;
    m_maximumLineLength = length;
    emit limitsChanged();
}

void TextEntryGuard::setMaximumLength(int length)
{
    if (m_maximumLength == length)
        return;
    m_maximumLength = length;
    emit limitsChanged();
}

std::optional<TextEntryGuard::Refusal> TextEntryGuard::refusalOf(const QString &text, qsizetype from, qsizetype to,
                                                                 const QString &inserted, qsizetype maximumLineLength,
                                                                 qsizetype maximumLength)
{
    // Only a line of the inserted text itself counts: one it makes by
    // joining the text around it is at most a few lines' worth, cheap for
    // the editor, and judged by whoever reads the text.
    qsizetype line = 0;
    for (const QChar c : inserted) {
        line = isEditorBreak(c) ? 0 : line + 1;
        if (line > maximumLineLength)
            return LineTooLong;
    }
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    const qsizetype length = text.size() - (to - from) + inserted.size();
    if (length > maximumLength && length > text.size())
        return TextTooLong;
    return std::nullopt;
}

qsizetype TextEntryGuard::positionAt(QPointF point) const
{
    int position = -1;
    QMetaObject::invokeMethod(m_target, "positionAt", Qt::DirectConnection, Q_RETURN_ARG(int, position),
                              Q_ARG(qreal, point.x()), Q_ARG(qreal, point.y()));
    return position < 0 ? m_target->property("cursorPosition").toInt() : position;
}

std::optional<TextEntryGuard::Insertion> TextEntryGuard::insertionOf(QEvent *event) const
{
    const qsizetype selectionStart = m_target->property("selectionStart").toInt();
    const qsizetype selectionEnd = m_target->property("selectionEnd").toInt();
    const bool multiline = m_target->inherits("QQuickTextEdit");
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste))
            return Insertion{QGuiApplication::clipboard()->text(QClipboard::Clipboard), selectionStart, selectionEnd};
        if (!typesText(*key))
            return std::nullopt;
        QString typed = key->text();
        if (!multiline && typed.contains(u'\r'))
            return std::nullopt;
        return Insertion{typed.replace(u'\r', u'\n'), selectionStart, selectionEnd};
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection())
            return std::nullopt;
        const qsizetype at = positionAt(mouse->position());
        return Insertion{QGuiApplication::clipboard()->text(QClipboard::Selection), at, at};
    }
    case QEvent::Drop: {
        const auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasText())
            return std::nullopt;
        const qsizetype at = positionAt(drop->position());
        return Insertion{drop->mimeData()->text(), at, at};
    }
    case QEvent::InputMethod: {
        const auto *input = static_cast<QInputMethodEvent *>(event);
        if (input->commitString().isEmpty())
            return std::nullopt;
        return Insertion{input->commitString(), selectionStart, selectionEnd};
    }
    default: return std::nullopt;
    }
}

bool TextEntryGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        m_lastInputUndid = static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::Drop:
    case QEvent::InputMethod: m_lastInputUndid = false; break;
    default: break;
    }
    // The release of a middle click whose paste was refused goes too.
    if (event->type() == QEvent::MouseButtonRelease && m_refusingMiddleClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton) {
        m_refusingMiddleClick = false;
        return true;
    }
    const std::optional<Insertion> insertion = insertionOf(event);
    if (!insertion)
        return false;
    const std::optional<Refusal> refusal =
        refusalOf(m_target->property("text").toString(), insertion->from, insertion->to, insertion->text,
                  m_maximumLineLength, m_maximumLength);
    if (!refusal)
        return false;
    if (event->type() == QEvent::MouseButtonPress)
        m_refusingMiddleClick = true;
    // A refused drop tells its source nothing was taken.
    if (event->type() == QEvent::Drop)
        event->ignore();
    else
        event->accept();
    emit refused(*refusal);
    return true;
}

void TextEntryGuard::takeBack()
{
    if (m_target)
        QMetaObject::invokeMethod(m_target, m_lastInputUndid ? "redo" : "undo", Qt::QueuedConnection);
}

} // namespace varmel
