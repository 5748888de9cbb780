// Where Home, End, PageUp and PageDown move a menu's highlight, as tables.

#include "ui/menu_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varmel;

namespace {

// A subtitle menu: "Off", six tracks, a separator, "Choose File…" and the
// inactive message.
const QList<bool> kSubtitleRows{true, true, true, true, true, true, true, false, true, false};
// Index of "Choose File…" in kSubtitleRows; row 9 is the inactive message, so End is expected to
// stop here rather than on the last row.
constexpr int kChooseFile = 8;

} // namespace

// The table expects -1 for keys left to the menu and when no row is active. Worked case: PageDown
// from row 4 with three rows a page reaches 7, the separator, so the expected target moves on to
// 8.
TEST(MenuKeysTest, Target)
{
    // In rows, true marks a row that can take the highlight; a current of -1 means nothing is
    // highlighted yet.
    struct Case {
        const char *name;
        int key, current;
        QList<bool> rows;
        int pageRows, expected;
    } cases[] = {
        {"Home", Qt::Key_Home, 5, kSubtitleRows, 3, 0},
        {"Home with nothing highlighted", Qt::Key_Home, -1, kSubtitleRows, 3, 0},
        {"Home past an inactive first row", Qt::Key_Home, 3, {false, false, true, true}, 3, 2},
        {"End: past the inactive message", Qt::Key_End, 0, kSubtitleRows, 3, kChooseFile},
        {"End with nothing highlighted", Qt::Key_End, -1, kSubtitleRows, 3, kChooseFile},
        {"PageDown", Qt::Key_PageDown, 1, kSubtitleRows, 3, 4},
        {"PageDown with nothing highlighted", Qt::Key_PageDown, -1, kSubtitleRows, 3, 2},
        {"PageDown onto the separator goes on", Qt::Key_PageDown, 4, kSubtitleRows, 3, kChooseFile},
        {"PageDown past the end", Qt::Key_PageDown, 6, kSubtitleRows, 3, kChooseFile},
        {"PageDown at the last row stays", Qt::Key_PageDown, kChooseFile, kSubtitleRows, 3, kChooseFile},
        {"PageUp", Qt::Key_PageUp, 6, kSubtitleRows, 3, 3},
        {"PageUp past the top", Qt::Key_PageUp, 2, kSubtitleRows, 3, 0},
        {"PageUp with nothing highlighted", Qt::Key_PageUp, -1, kSubtitleRows, 3, 0},
        {"PageUp onto the separator goes on", Qt::Key_PageUp, 8, kSubtitleRows, 1, 6},
        {"PageUp onto an inactive first row turns back", Qt::Key_PageUp, 3, {false, true, true, true}, 5, 1},
        {"a page of no rows moves one", Qt::Key_PageDown, 1, kSubtitleRows, 0, 2},
        {"a page beyond every row", Qt::Key_PageDown, 0, kSubtitleRows, std::numeric_limits<int>::max(),
         kChooseFile},
        {"a highlight beyond the rows", Qt::Key_PageUp, 40, kSubtitleRows, 3, 6},
        {"Up is the menu's own", Qt::Key_Up, 3, kSubtitleRows, 3, -1},
        {"Down is the menu's own", Qt::Key_Down, 3, kSubtitleRows, 3, -1},
        {"a letter", Qt::Key_A, 3, kSubtitleRows, 3, -1},
        {"no rows", Qt::Key_End, -1, {}, 3, -1},
        {"no row can be highlighted", Qt::Key_PageDown, -1, {false, false}, 3, -1},
    };
    // Streaming the case name makes a failing row of the table identify itself.
    for (const Case &c : cases)
        EXPECT_EQ(MenuKeys::target(c.key, c.current, c.rows, c.pageRows), c.expected) << c.name;
}

TEST(MenuKeysTest, PageRows)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double viewHeight, rowHeight;
        int expected;
    } cases[] = {
        {560, 40, 14}, {579, 40, 14}, {30, 40, 1}, {0, 40, 1},     {560, 0, 1},
        {-1, 40, 1},   {560, kNaN, 1}, {kNaN, 40, 1}, {kInf, 40, std::numeric_limits<int>::max()},
        {560, kInf, 1},
    };
    // Both heights are printed on failure, since the cases carry no names.
    for (const Case &c : cases)
        EXPECT_EQ(MenuKeys::pageRows(c.viewHeight, c.rowHeight), c.expected) << c.viewHeight << " / " << c.rowHeight;
}
