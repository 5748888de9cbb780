#pragma once

#include <QStringView>

namespace varmel {

// How an edit turned one text into another: the text before it had
// [at, at + removed) where the text after it has [at, at + inserted).
struct TextChange {
    qsizetype at = 0;
    qsizetype removed = 0;
    qsizetype inserted = 0;
};

// The least change that turns `before` into `after`: everything the two
// texts share at their start and at their end is taken as kept.
TextChange leastChange(QStringView before, QStringView after);

} // namespace varmel
