#include "screens/text_entry_guard.h"

#include <gtest/gtest.h>

using namespace varmel;

// The text a key, paste or drop would leave in an editor, as its document
// reads it back: what the judge is asked about.
TEST(TextEntryGuard, TheEnteredTextIsWhatTheEditorWillHold)
{
    const QString text = QStringLiteral("abc\ndef");
    struct Case {
        const char *what;
        qsizetype from;
        qsizetype to;
        QString inserted;
        QString entered;
    };
    const Case cases[] = {
        {"a key at the cursor", 3, 3, "x", "abcx\ndef"},
        {"a selection typed over", 1, 5, "x", "axef"},
        {"Return", 7, 7, "\r", "abc\ndef\n"},
        {"every kind of line break", 0, 0, "1\r\n2\r3\u20284\u20295\n", "1\n2\n3\n4\n5\nabc\ndef"},
        {"breaks the editor keeps inside a line", 0, 0, "1\u000b2\u000c3\u00854", "1\u000b2\u000c3\u00854abc\ndef"},
        {"a no-break space", 0, 0, "\u00a0", " abc\ndef"},
        {"a position past the end", 99, 99, "x", "abc\ndefx"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextEntryGuard::entered(text, c.from, c.to, c.inserted), c.entered) << c.what;
}
