#include "screens/settings/mirror_lines.h"

#include <gtest/gtest.h>

#include <optional>

using namespace varmel;

namespace {

using Refusal = MirrorLines::Refusal;

const QString kHeld = QStringLiteral("https://a.example/") + QString(3000, u'a');
const QString kAddress = QStringLiteral("https://b.example");

QString form(const MirrorLines &lines, qsizetype line)
{
    return lines.editorText().split(u'\n').at(line);
}

// The editor's text after replacing `removed` characters at `at` by `typed`.
QString edited(const QString &text, qsizetype at, qsizetype removed, const QString &typed)
{
    return text.left(at) + typed + text.mid(at + removed);
}

} // namespace

// A held line shows as its start and "…", no longer than a line the user
// may make, and stands for the whole stored line.
TEST(MirrorLines, ALongStoredLineShowsAsItsStartAndStaysWhole)
{
    MirrorLines lines;
    lines.load(kHeld + QStringLiteral("\r\n") + kAddress);
    const QString held = form(lines, 0);
    EXPECT_EQ(held, kHeld.left(MirrorLines::kHeldLineChars - 1) + u'\u2026');
    EXPECT_EQ(lines.editorText(), held + u'\n' + kAddress);
    ASSERT_EQ(lines.lines().size(), 2);
    EXPECT_TRUE(lines.lines().at(0).held);
    EXPECT_TRUE(lines.lines().at(0).text == kHeld);
    EXPECT_TRUE(lines.keptText() == kHeld + QStringLiteral("\r\n") + kAddress);
}

// Every edit of the shown text either keeps the held line whole, drops it
// whole, or is refused; undoing it gives the stored text back exactly.
TEST(MirrorLines, AnEditKeepsAHeldLineWholeDropsItWholeOrIsRefused)
{
    MirrorLines start;
    const QString kept = kHeld + QStringLiteral("\r\n") + kAddress;
    start.load(kept);
    const QString held = form(start, 0);
    const qsizetype end = held.size() + 1 + kAddress.size();
    struct Case {
        const char *what;
        qsizetype at;
        qsizetype removed;
        QString typed;
        std::optional<QString> expected; // none: refused as a held line edited
    };
    const Case cases[] = {
        {"typed at the end of the text", end, 0, "x", kept + u'x'},
        {"a new line below", end, 0, "\nhttps://m", kept + QStringLiteral("\nhttps://m")},
        {"a line break before it", 0, 0, "\n", u'\n' + kept},
        {"a line break after it", held.size(), 0, "\n", kHeld + QStringLiteral("\r\n\n") + kAddress},
        {"the whole line deleted", 0, held.size() + 1, "", kAddress},
        {"its text deleted", 0, held.size(), "", u'\n' + kAddress},
        {"everything replaced", 0, end, "https://c.example", QStringLiteral("https://c.example")},
        {"typed after the \u2026", held.size(), 0, "x", std::nullopt},
        {"typed into the start", 8, 0, "Z", std::nullopt},
        {"typed before it", 0, 0, "Z", std::nullopt},
        {"a line break in the start", 3, 0, "\n", std::nullopt},
        {"the \u2026 deleted", held.size() - 1, 1, "", std::nullopt},
        {"the start selected and replaced", 0, 10, "https://b", std::nullopt},
        {"the line break after it deleted", held.size(), 1, "", std::nullopt},
        {"most of it cut with the next line", 600, held.size() - 600 + 1 + kAddress.size(), "", std::nullopt},
        // What is left would be a cut address the user never saw whole.
        {"all but its start cut with the next line", 10, held.size() - 10 + 1 + kAddress.size(), "", std::nullopt},
        // The next line starts as it does: the deletion reads as its end
        // and that line's start, or as the line whole.
        {"the whole line deleted before a like one", 0, held.size() + 1, "", kAddress},
        {"the next line deleted with its break", held.size(), 1 + kAddress.size(), "", kHeld},
    };
    for (const Case &c : cases) {
        MirrorLines lines = start;
        const QString text = edited(lines.editorText(), c.at, c.removed, c.typed);
        MirrorLines::Edit edit = lines.edit(text);
        if (!c.expected) {
            EXPECT_EQ(edit.refusal, Refusal::heldLineEdited) << c.what;
            continue;
        }
        ASSERT_EQ(edit.refusal, Refusal::none) << c.what;
        lines.accept(text, std::move(edit.lines));
        EXPECT_TRUE(lines.keptText() == *c.expected) << c.what;
        // The editor's undo: the same text as before, the same lines.
        edit = lines.edit(start.editorText());
        ASSERT_EQ(edit.refusal, Refusal::none) << c.what;
        lines.accept(start.editorText(), std::move(edit.lines));
        EXPECT_TRUE(lines.keptText() == kept) << c.what;
    }
}

// Whatever is left of a held line after a deletion that did not take it
// whole is refused, at every length: the file would otherwise hold a cut
// address the user never saw. So is its start deleted, with or without a
// neighbour, and anything typed or pasted over a part of it.
TEST(MirrorLines, AHeldLineCutInPartIsRefusedAtEveryLength)
{
    MirrorLines start;
    start.load(QStringLiteral("https://b.example\n") + kHeld + QStringLiteral("\nhttps://c.example"));
    const QString text = start.editorText();
    const QString held = form(start, 1);
    const qsizetype begin = text.indexOf(held);
    const qsizetype finish = begin + held.size();
    for (qsizetype left = 1; left < held.size(); ++left) {
        SCOPED_TRACE(left);
        // Its tail (Shift+End, Delete), its tail with the line below, its head.
        EXPECT_EQ(start.refusal(edited(text, begin + left, held.size() - left, {})), Refusal::heldLineEdited);
        EXPECT_EQ(start.refusal(edited(text, begin + left, text.size() - begin - left, {})), Refusal::heldLineEdited);
        EXPECT_EQ(start.refusal(edited(text, begin, left, {})), Refusal::heldLineEdited);
        EXPECT_EQ(start.refusal(edited(text, 10, begin + left - 10, {})), Refusal::heldLineEdited);
        // Its tail typed or pasted over, where the editor said so.
        const TextChange where{.at = begin + left, .removed = held.size() - left, .inserted = 1};
        EXPECT_EQ(start.refusal(edited(text, begin + left, held.size() - left, QStringLiteral("x")), where),
                  Refusal::heldLineEdited);
    }
    // Its text deleted whole, or with its line break, is kept.
    for (const auto &[at, removed] : {std::pair{begin, held.size()}, std::pair{begin, held.size() + 1},
                                      std::pair{begin - 1, held.size() + 1}, std::pair{qsizetype(0), finish}}) {
        EXPECT_EQ(start.refusal(edited(text, at, removed, {})), Refusal::none) << at << " " << removed;
    }
}

// One held line made to look like another is the first changed in part,
// whether the editor said where the paste went or not; a whole line
// replaced by a copy of another is a copy.
TEST(MirrorLines, AHeldLineMadeToLookLikeAnotherIsRefused)
{
    const QString first = kHeld + u'1';
    const QString second = kHeld + u'2';
    MirrorLines lines;
    lines.load(first + u'\n' + second);
    const QString one = form(lines, 0);
    const QString two = form(lines, 1);
    ASSERT_TRUE(two.endsWith(QStringLiteral("\u2026 (2)")));
    const qsizetype tail = 5;
    ASSERT_EQ(one.left(one.size() - tail), two.left(two.size() - tail));
    const QString text = lines.editorText();
    const QString pasted = edited(text, one.size() - tail, tail, two.right(tail));
    ASSERT_EQ(pasted, two + u'\n' + two);
    const TextChange where{.at = one.size() - tail, .removed = tail, .inserted = tail};
    EXPECT_EQ(lines.refusal(pasted, where), Refusal::heldLineEdited);
    EXPECT_EQ(lines.refusal(pasted), Refusal::heldLineEdited);

    const TextChange whole{.at = 0, .removed = one.size(), .inserted = two.size()};
    MirrorLines::Edit edit = lines.edit(pasted, whole);
    ASSERT_EQ(edit.refusal, Refusal::none);
    lines.accept(pasted, std::move(edit.lines));
    EXPECT_TRUE(lines.keptText() == second + u'\n' + second);
}

// Where the editor says an edit went, a paste over a whole held line is
// kept however it starts; a word that does not fit the texts is not taken.
TEST(MirrorLines, TheEditorsWordDecidesWhatAPasteReplaced)
{
    MirrorLines lines;
    lines.load(kHeld + u'\n' + kAddress);
    const QString held = form(lines, 0);
    const QString text = lines.editorText();
    const QString pasted = held.left(700) + QStringLiteral("/pasted");
    const QString after = edited(text, 0, held.size(), pasted);
    const TextChange whole{.at = 0, .removed = held.size(), .inserted = pasted.size()};
    EXPECT_EQ(lines.refusal(after, whole), Refusal::none);
    EXPECT_EQ(lines.refusal(after), Refusal::heldLineEdited) << "read from the texts alone: most of it is left";
    const TextChange wrong{.at = 0, .removed = held.size(), .inserted = pasted.size() + 1};
    EXPECT_EQ(lines.refusal(after, wrong), Refusal::heldLineEdited);
}

// Lines follow their shown form wherever the editor's text puts them: cut
// and pasted elsewhere, pasted twice, brought back by an undo of an edit
// that went further than one step. A stored line the editor reads back
// otherwise (a no-break space) keeps its own characters when it moves.
TEST(MirrorLines, LinesMoveWithTheirShownForm)
{
    const QString second = QStringLiteral("https://c.example/") + QString(2000, u'c');
    const QString spaced = QStringLiteral("https://d.example/\u00a0x");
    MirrorLines lines;
    lines.load(kHeld + u'\n' + kAddress + u'\n' + second + u'\n' + spaced);
    const QStringList shown = lines.editorText().split(u'\n');
    ASSERT_EQ(shown.at(3), QStringLiteral("https://d.example/ x"));

    const auto take = [&](const QStringList &order) {
        const QString text = order.join(u'\n');
        MirrorLines::Edit edit = lines.edit(text);
        EXPECT_EQ(edit.refusal, Refusal::none);
        lines.accept(text, std::move(edit.lines));
    };
    take({shown.at(1), shown.at(3), shown.at(2), shown.at(0)});
    EXPECT_TRUE(lines.keptText() == kAddress + u'\n' + spaced + u'\n' + second + u'\n' + kHeld);
    take({shown.at(0), shown.at(0), shown.at(1)});
    EXPECT_TRUE(lines.keptText() == kHeld + u'\n' + kHeld + u'\n' + kAddress);
    take(shown);
    EXPECT_TRUE(lines.keptText() == kHeld + u'\n' + kAddress + u'\n' + second + u'\n' + spaced);
    // The shown form typed anew by hand is the stored line too: the editor
    // cannot tell them apart, and neither can the user.
    take({QStringLiteral("https://d.example/ x")});
    EXPECT_TRUE(lines.keptText() == spaced);
}

// Held lines that share their start are told apart by a number, so a copy
// of one never stands for the other.
TEST(MirrorLines, HeldLinesWithTheSameStartHaveFormsOfTheirOwn)
{
    const QString other = kHeld + u'b';
    MirrorLines lines;
    lines.load(kHeld + u'\n' + other + u'\n' + kHeld);
    const QStringList shown = lines.editorText().split(u'\n');
    EXPECT_NE(shown.at(0), shown.at(1));
    EXPECT_EQ(shown.at(0), shown.at(2));
    EXPECT_TRUE(shown.at(1).endsWith(QStringLiteral("\u2026 (2)")));
    EXPECT_LE(shown.at(1).size(), MirrorLines::kHeldLineChars);
    const QString swapped = QStringList{shown.at(1), shown.at(0)}.join(u'\n');
    MirrorLines::Edit edit = lines.edit(swapped);
    ASSERT_EQ(edit.refusal, Refusal::none);
    lines.accept(swapped, std::move(edit.lines));
    EXPECT_TRUE(lines.keptText() == other + u'\n' + kHeld);
}

// A line the user makes may be at most kHeldLineChars long, however made;
// the text may not grow past kMaxEditorChars, but shrinks from there.
TEST(MirrorLines, LinesAndTextTooLongAreRefused)
{
    const QString line = QStringLiteral("https://e.example/") + QString(MirrorLines::kHeldLineChars - 18, u'e');
    ASSERT_EQ(line.size(), MirrorLines::kHeldLineChars);
    struct Case {
        const char *what;
        QString stored;
        QString text;
        Refusal refusal;
    };
    const QString many = QString(MirrorLines::kMaxEditorChars / 10, u'x').replace(QStringLiteral("x"), QStringLiteral("https://f\n"));
    const Case cases[] = {
        {"a line of the longest length", {}, line, Refusal::none},
        {"one character more", {}, line + u'e', Refusal::lineTooLong},
        {"typed at the end of the longest line", line, line + u'x', Refusal::lineTooLong},
        {"two lines joined past it", line.left(600) + u'\n' + line.left(600), line.left(600) + line.left(600),
         Refusal::lineTooLong},
        {"a long pasted line among short ones", kAddress, kAddress + u'\n' + line + line + u'\n' + kAddress,
         Refusal::lineTooLong},
        {"the text past its limit", {}, many + u'x', Refusal::textTooLong},
        {"shorter, though still past it", many + QStringLiteral("xyz"), many + u'x', Refusal::none},
    };
    for (const Case &c : cases) {
        MirrorLines lines;
        lines.load(c.stored);
        EXPECT_EQ(lines.edit(c.text).refusal, c.refusal) << c.what;
    }
}

TEST(MirrorLines, EveryLineBreakSplitsAndBlanksAreTrimmed)
{
    const QString a = QStringLiteral("https://a.example");
    const QString b = QStringLiteral("https://b.example");
    for (const QString &separator :
         {QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"), QStringLiteral("\v"), QStringLiteral("\f"),
          QString(QChar(0x0085)), QString(QChar(0x2028)), QString(QChar(0x2029))}) {
        EXPECT_EQ(MirrorLines::splitLines(a + separator + b), (QStringList{a, b})) << separator.toStdU16String().size();
    }
    // Empty and blank lines go, blanks and tabs around a line go, order and
    // repeats stay, blanks inside a line stay.
    EXPECT_EQ(MirrorLines::splitLines(QStringLiteral("\n  \t\n\t https://a.example \t\n\nnot a url\nhttps://a.example\n")),
              (QStringList{a, QStringLiteral("not a url"), a}));
    EXPECT_EQ(MirrorLines::splitLines(QString(QChar(0x00A0)) + a + QString(QChar(0x2003))), QStringList{a});
    EXPECT_TRUE(MirrorLines::splitLines(QString()).isEmpty());
}
