// Where the picture lies on the player screen and where the activity badge
// goes over it, as tables.

#include "playback/player_layout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace varmel;
namespace L = varmel::PlayerLayout;
using Gravity = VideoPlayerManager::VideoGravity;

namespace {

// NaN sizes check that a value which is not a number yields the empty or standard answer instead
// of a rectangle built from NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The badge's place as the player screen asks for it: 54 below the top, 14
// from the right edge and from the picture's edges.
constexpr double kTop = 54;
// The margin is used both from the area's right edge and, when the badge moves onto the film, from
// the picture's own edges.
constexpr double kMargin = 14;
// A badge of one line of figures.
const QSizeF kBadge{372, 31};

} // namespace

TEST(PlayerLayoutTest, ShownSize)
{
    EXPECT_EQ(L::shownSize(1920, 1080, 0), QSizeF(1920, 1080));
    // A quarter turn (90 or 270) swaps width and height; a half turn (180) keeps them.
    EXPECT_EQ(L::shownSize(1920, 1080, 90), QSizeF(1080, 1920));
    EXPECT_EQ(L::shownSize(1920, 1080, 180), QSizeF(1920, 1080));
    EXPECT_EQ(L::shownSize(1920, 1080, 270), QSizeF(1080, 1920));
    // Anamorphic: the display width carries the pixel aspect.
    EXPECT_EQ(L::shownSize(853, 480, 0), QSizeF(853, 480));
    // A zero or negative dimension has no shown size.
    EXPECT_EQ(L::shownSize(0, 1080, 0), std::nullopt);
    EXPECT_EQ(L::shownSize(1920, -1, 0), std::nullopt);
}

// Worked example for the first row: the scale is 790/1920, so the height becomes 1080·790/1920 =
// 444.375, and the top is (600 − 444.375)/2 = 77.8125. For the 4:3 row the height decides: the
// width stays 320 and x = (640 − 320)/2 = 160. Fill and stretch both return the whole area.
TEST(PlayerLayoutTest, PictureRect)
{
    struct Case {
        const char *name;
        QSizeF area, picture;
        Gravity gravity;
        QRectF expected;
    } cases[] = {
        {"16:9 in the player at 980x640: bars above and below", {790, 600}, {1920, 1080}, Gravity::ResizeAspect,
         {0, 77.8125, 790, 444.375}},
        {"4:3 in a wide area: bars beside", {640, 240}, {320, 240}, Gravity::ResizeAspect, {160, 0, 320, 240}},
        {"same ratio: the whole area", {1600, 900}, {1920, 1080}, Gravity::ResizeAspect, {0, 0, 1600, 900}},
        {"fill covers the area", {790, 600}, {1920, 1080}, Gravity::ResizeAspectFill, {0, 0, 790, 600}},
        {"stretch covers the area", {790, 600}, {1920, 1080}, Gravity::Resize, {0, 0, 790, 600}},
        {"no picture yet", {790, 600}, {}, Gravity::ResizeAspect, {}},
        {"no area", {0, 600}, {1920, 1080}, Gravity::ResizeAspect, {}},
        {"a size that is not a number", {kNaN, 600}, {1920, 1080}, Gravity::ResizeAspect, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(L::pictureRect(c.area, c.picture, c.gravity), c.expected) << c.name;
}

TEST(PlayerLayoutTest, BadgeKeepsToOneSideOfThePicturesEdges)
{
    const QSizeF area{790, 600};
    // 790 − 14 − 372 = 404, the badge's left edge when it keeps to the area's right side.
    const double standardX = 790 - kMargin - kBadge.width();
    struct Case {
        const char *name;
        QRectF picture;
        QSizeF badge;
        QPointF expected;
    } cases[] = {
        {"no picture known", {}, kBadge, {standardX, kTop}},
        {"on a picture that fills the area", {0, 0, 790, 600}, kBadge, {standardX, kTop}},
        {"on the bar above a wide film", {0, 150, 790, 300}, kBadge, {standardX, kTop}},
        {"across the film's top edge: onto the film", {0, 77.8125, 790, 444.375}, kBadge,
         {standardX, 77.8125 + kMargin}},
        {"a film's top edge at the badge's bottom", {0, kTop + 31, 790, 400}, kBadge, {standardX, kTop}},
        {"a film's top edge just inside", {0, kTop + 30, 790, 400}, kBadge, {standardX, kTop + 30 + kMargin}},
        {"across a tall film's right edge: onto the film", {250, 0, 500, 600}, kBadge,
         {750 - kMargin - kBadge.width(), kTop}},
        {"across both edges of a small film", {300, 70, 480, 270}, kBadge,
         {780 - kMargin - kBadge.width(), 70 + kMargin}},
        {"a film narrower than the badge: it stays", {300, 0, 190, 600}, kBadge, {standardX, kTop}},
        {"a film too short to hold it: it stays", {0, 60, 790, 40}, kBadge, {standardX, kTop}},
        {"a badge not yet measured", {0, 77.8125, 790, 444.375}, {0, 0}, {790 - kMargin, kTop}},
        {"a picture that is not a number", {kNaN, 0, 790, 600}, kBadge, {standardX, kTop}},
    };
    for (const Case &c : cases) {
        const QPointF at = L::badgePosition(area, c.picture, c.badge, kTop, kMargin);
        EXPECT_EQ(at, c.expected) << c.name << ": (" << at.x() << ", " << at.y() << ")";
        // Wherever it goes, it lies wholly on the picture or wholly off it,
        // unless the picture cannot hold it.
        const QRectF badge(at, c.badge);
        // The invariant is checked only when the picture has room for the badge plus one margin in
        // both directions, and only for a measured badge.
        const bool fits = c.picture.width() >= c.badge.width() + kMargin
                          && c.picture.height() >= c.badge.height() + kMargin;
        if (fits && !c.badge.isEmpty()) {
            // Either no overlap at all, or the badge lies wholly inside the picture; a badge
            // straddling an edge fails.
            EXPECT_TRUE(!badge.intersects(c.picture) || c.picture.contains(badge)) << c.name;
        }
    }
}
