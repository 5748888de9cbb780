#include "providers/shown_text.h"

#include <gtest/gtest.h>

using namespace varmel;

namespace {

const QChar kEllipsis(0x2026);

} // namespace

// Every text from outside is cut by this one cutter: never inside a
// character or between a letter and its accent.
TEST(ShownTextTest, CutsWholeGraphemesWithAnEllipsis)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    const QString accent(QChar(0x0301));                           // combining acute accent
    const struct {
        const char *name;
        QString text;
        qsizetype limit;
        QString cut;
    } cases[] = {
        {"short stays", "Metropolis", 10, "Metropolis"},
        {"long is cut", "Metropolis", 5, QString("Metro") + kEllipsis},
        {"no half pair", "ab" + face + "cd", 3, QString("ab") + kEllipsis},
        {"whole pair kept", "ab" + face + "cd", 4, "ab" + face + kEllipsis},
        {"accent stays with its letter", "Cafe" + accent + "s", 4, QString("Caf") + kEllipsis},
        {"letter and accent kept", "Cafe" + accent + "s", 5, "Cafe" + accent + kEllipsis},
        {"a first grapheme too long for the limit", "e" + accent + accent + "x", 2, QString(kEllipsis)},
        {"empty", "", 3, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShownText::cut(c.text, c.limit), c.cut) << c.name;
}

// A run without spaces of a megabyte comes back within the bound.
TEST(ShownTextTest, ALongRunIsCutToTheBound)
{
    const QString cut = ShownText::cut(QString(1024 * 1024, u'W'));
    EXPECT_EQ(cut.size(), ShownText::kMaxChars + 1);
    EXPECT_TRUE(cut.endsWith(kEllipsis));
}
