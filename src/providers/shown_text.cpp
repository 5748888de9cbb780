#include "providers/shown_text.h"

#include <QTextBoundaryFinder>

namespace varmel::ShownText {

QString cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // A cut inside a grapheme would leave half a character (a lone
    // surrogate, a base without its accent). The boundary depends only on
    // the characters around it.
    constexpr qsizetype kLookahead = 32;
    const QString head = text.left(limit + kLookahead);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
    graphemes.setPosition(limit);
    qsizetype end = limit;
    if (!graphemes.isAtBoundary()) {
        const qsizetype previous = graphemes.toPreviousBoundary();
        end = previous > 0 ? previous : 0;
    }
    return text.left(end) + QChar(0x2026);
}

} // namespace varmel::ShownText
