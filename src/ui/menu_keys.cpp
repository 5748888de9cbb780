#include "ui/menu_keys.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varmel::MenuKeys {

namespace {

enum class Direction { down, up };

// The first navigable row from `from` on in `direction`, or -1.
int nearest(const QList<bool> &navigable, int from, Direction direction)
{
    const int step = direction == Direction::down ? 1 : -1;
    for (int row = from; row >= 0 && row < navigable.size(); row += step) {
        if (navigable[row])
            return row;
    }
    return -1;
}

// The navigable row nearest `row`, first in `direction`, else back the other way.
int settle(const QList<bool> &navigable, int row, Direction direction)
{
    const int ahead = nearest(navigable, row, direction);
    if (ahead >= 0)
        return ahead;
    return nearest(navigable, row, direction == Direction::down ? Direction::up : Direction::down);
}

} // namespace

int pageRows(double viewHeight, double rowHeight)
{
    // A view or row without a size (or a NaN) moves one row.
    if (!(viewHeight > 0) || !(rowHeight > 0))
        return 1;
    const double whole = std::floor(viewHeight / rowHeight);
    if (!(whole >= 1))
        return 1;
    return whole < double(std::numeric_limits<int>::max()) ? int(whole) : std::numeric_limits<int>::max();
}

int target(int key, int current, const QList<bool> &navigable, int pageRows)
{
    const int count = int(navigable.size());
    if (count == 0)
        return -1;
    const int last = count - 1;
    const int from = std::clamp(current, -1, last);
    // A page beyond the rows moves as far as one of all of them.
    const int page = std::clamp(pageRows, 1, count);
    switch (key) {
    case Qt::Key_Home:
        return nearest(navigable, 0, Direction::down);
    case Qt::Key_End:
        return nearest(navigable, last, Direction::up);
    case Qt::Key_PageDown:
        return settle(navigable, std::clamp(from + page, 0, last), Direction::down);
    case Qt::Key_PageUp:
        return settle(navigable, std::clamp(from - page, 0, last), Direction::up);
    default:
        return -1;
    }
}

} // namespace varmel::MenuKeys
