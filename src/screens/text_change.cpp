/*
 * Finds the one span where two texts differ by trimming their shared start, then their shared end.
 */
#include "screens/text_change.h"

#include <algorithm>

namespace varmel {

TextChange leastChange(QStringView before, QStringView after)
{
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < common && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Bounded by common - prefix so the ends never overlap: "aa" to "aaa" gives at 2, removed 0,
    // inserted 1.
    while (suffix < common - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {.at = prefix, .removed = before.size() - suffix - prefix, .inserted = after.size() - suffix - prefix};
}

} // namespace varmel
