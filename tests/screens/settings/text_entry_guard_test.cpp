#include "screens/text_entry_guard.h"

#include <gtest/gtest.h>

using namespace varmel;

// What a key, paste or drop may put into an editor that takes lines of at
// most 10 characters and 30 in all.
TEST(TextEntryGuard, RefusesTooLongALineOrTooMuchText)
{
    constexpr qsizetype kLine = 10;
    constexpr qsizetype kText = 30;
    const QString twenty = QStringLiteral("0123456789\n012345678");
    struct Case {
        const char *what;
        QString text;
        qsizetype from;
        qsizetype to;
        QString inserted;
        std::optional<TextEntryGuard::Refusal> refusal;
    };
    const Case cases[] = {
        {"a key", twenty, 20, 20, "x", std::nullopt},
        {"a line of the longest length", {}, 0, 0, "0123456789", std::nullopt},
        {"a line one longer", {}, 0, 0, "0123456789x", TextEntryGuard::LineTooLong},
        {"a long line among short ones", {}, 0, 0, "a\n0123456789x\nb", TextEntryGuard::LineTooLong},
        {"lines split at any break the editor makes", {}, 0, 0, "01234\r56789\u202901234\u20285", std::nullopt},
        {"a line joined to the text around it", twenty, 15, 15, "abcdefgh", std::nullopt},
        {"the text past its limit", twenty, 20, 20, "\nabcdefghij", TextEntryGuard::TextTooLong},
        {"a selection replaced, no longer in all", twenty + QStringLiteral("abcdefghij"), 0, 10, "0123456789",
         std::nullopt},
        {"the text still past it, but shorter", QString(40, u'\n'), 0, 5, "ab", std::nullopt},
        {"a line too long and too much text", {}, 0, 0, QString(100, u'x'), TextEntryGuard::LineTooLong},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextEntryGuard::refusalOf(c.text, c.from, c.to, c.inserted, kLine, kText), c.refusal) << c.what;
}
