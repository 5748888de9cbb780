/*
 * Checks Fmt's text helpers against tables of inputs and expected strings: playback times, HTML
 * reduced to plain text, and byte counts. Each failing row prints its input.
 */
#include "storage/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varmel;

// Times are truncated, not rounded (59.9 gives 0:59). An hour part appears only from 3600 s, as
// 3725 gives 1:02:05. Negative and non-finite inputs all give 0:00.
TEST(FmtTest, PlaybackTime)
{
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0:00"},
        {59.9, "0:59"},
        {61, "1:01"},
        {600, "10:00"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {36000, "10:00:00"},
        {-1, "0:00"},
        {-0.5, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Fmt::time(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(FmtTest, PlaybackTimeOfHugeValuesDoesNotFail)
{
    // The exact text is not pinned here, only that some text comes out without a minus sign.
    for (double huge : {9.2233720368547758e18, 1e19, std::numeric_limits<double>::max()}) {
        const QString text = Fmt::time(huge);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.startsWith(QLatin1Char('-'))) << text.toStdString();
    }
}

TEST(FmtTest, StripHTML)
{
    // Only lowercase br tags become line breaks, and any run from < to the next > is dropped.
    // Results are trimmed, and an empty result gives nullopt.
    const struct {
        const char *html;
        std::optional<const char *> text;
    } cases[] = {
        {"<p>One<br/>Two</p>", "One\nTwo"},
        {"One<br>Two<br />Three", "One\nTwo\nThree"},
        {"One<BR>Two", "OneTwo"}, // case-sensitive: removed as a tag, no line break
        {"&amp;quot;", "\""},     // "&amp;" runs first
        {"Tom &amp; Jerry&#39;s &quot;show&quot;&nbsp;now", "Tom & Jerry's \"show\" now"},
        {"&lt;b&gt;", "&lt;b&gt;"}, // other entities stay
        {"  <b></b>  ", std::nullopt},
        {"", std::nullopt},
        {"\n<i>x</i>\t", "x"},
        {"a < b and c > d", "a  d"},
        {"unclosed <tag", "unclosed <tag"},
    };
    for (const auto &c : cases) {
        const auto result = Fmt::stripHTML(QString::fromUtf8(c.html));
        if (c.text)
            EXPECT_EQ(result, QString::fromUtf8(*c.text)) << c.html;
        else
            EXPECT_FALSE(result.has_value()) << c.html;
    }
    EXPECT_FALSE(Fmt::stripHTML(std::nullopt).has_value());
}

TEST(FmtTest, ByteCountsInDecimalUnits)
{
    // Units step by 1000, and rounding can carry into the next unit: 999500 bytes round to 1000 KB
    // and print as 1 MB. KB shows no decimals, MB one, GB and EB two.
    const struct {
        qint64 count;
        const char *text;
    } cases[] = {
        {-1, "\u2014"},
        {0, "0 KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"},
        {1500000, "1.5 MB"},
        {1234567890, "1.23 GB"},
        {4370000000, "4.37 GB"},
        {209715200, "209.7 MB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Fmt::bytes(c.count), QString::fromUtf8(c.text)) << c.count;
}
