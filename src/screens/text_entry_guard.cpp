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
    to = std::clamp<qsizetype>(to, from, text.size());
    QString read;
    read.reserve(text.size() - (to - from) + inserted.size());
    read += QStringView(text).left(from);
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        const QChar c = inserted[i];
        if (c == u'\r' && i + 1 < inserted.size() && inserted[i + 1] == u'\n')
            continue;
        read += isEditorBreak(c) ? QChar(u'\n') : c == QChar::Nbsp ? QChar(u' ') : c;
    }
    read += QStringView(text).mid(to);
    return read;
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
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste))
            return Insertion{QGuiApplication::clipboard()->text(QClipboard::Clipboard), selectionStart, selectionEnd};
        if (!typesText(*key))
            return std::nullopt;
        return Insertion{key->text(), selectionStart, selectionEnd};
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
    auto *judge = dynamic_cast<TextEntryJudge *>(m_judge.data());
    if (!judge)
        return false;
    const std::optional<Insertion> insertion = insertionOf(event);
    if (!insertion)
        return false;
    if (judge->acceptsEntry(
            entered(m_target->property("text").toString(), insertion->from, insertion->to, insertion->text)))
        return false;
    if (event->type() == QEvent::MouseButtonPress)
        m_refusingMiddleClick = true;
    // A refused drop tells its source nothing was taken.
    if (event->type() == QEvent::Drop)
        event->ignore();
    else
        event->accept();
    return true;
}

void TextEntryGuard::takeBack()
{
    if (m_target)
        QMetaObject::invokeMethod(m_target, m_lastInputUndid ? "redo" : "undo", Qt::QueuedConnection);
}

} // namespace varmel
