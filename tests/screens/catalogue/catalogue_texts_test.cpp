#include "screens/catalogue/catalogue_texts.h"
#include "screens/catalogue/media_item_list_model.h"
#include "providers/shown_text.h"

#include <gtest/gtest.h>

using namespace varmel;

TEST(CatalogueTextsTest, CapitalisedWordByWord)
{
    const QList<std::pair<QString, QString>> cases{
        {"science fiction", "Science Fiction"},
        {"FILM NOIR", "Film Noir"},
        {"sci-fi", "Sci-fi"},
        {"  two\tblanks", "  Two\tBlanks"},
        {"1920s cinema", "1920s Cinema"},
        {"émigré", "Émigré"},
        {"", ""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(CatalogueTexts::capitalised(text), expected) << text.toStdString();
}

TEST(CatalogueTextsTest, YearAndCreatorLine)
{
    MediaItem item;
    EXPECT_EQ(CatalogueTexts::yearAndCreator(item), QString());
    item.creator = QStringLiteral("Fritz Lang");
    EXPECT_EQ(CatalogueTexts::yearAndCreator(item), QStringLiteral("Fritz Lang"));
    item.year = QStringLiteral("1927");
    EXPECT_EQ(CatalogueTexts::yearAndCreator(item), QStringLiteral("1927 \u00B7 Fritz Lang"));
    item.creator = QString();
    EXPECT_EQ(CatalogueTexts::yearAndCreator(item), QStringLiteral("1927 \u00B7 "));

    MediaItemListModel model;
    model.setItems({item});
    EXPECT_EQ(model.index(0).data(MediaItemListModel::YearAndCreatorRole).toString(), QStringLiteral("1927 \u00B7 "));
    EXPECT_EQ(model.index(0).data(MediaItemListModel::ItemRole).value<MediaItem>(), item);
}

TEST(CatalogueTextsTest, SubjectsLicenceAndLinks)
{
    EXPECT_EQ(CatalogueTexts::subjectsLine({"a", "b", "c", "d", "e", "f", "g"}),
              QStringLiteral("a \u2022 b \u2022 c \u2022 d \u2022 e \u2022 f"));
    EXPECT_EQ(CatalogueTexts::subjectsLine({}), QString());
    EXPECT_EQ(CatalogueTexts::licenseLinkTitle(QStringLiteral("https://creativecommons.org/x https://y")),
              QStringLiteral("creativecommons.org/x y"));
    EXPECT_EQ(CatalogueTexts::licenseLinkTitle(QStringLiteral("http://example.org")),
              QStringLiteral("http://example.org"));
    EXPECT_EQ(CatalogueTexts::byteText(std::nullopt), QStringLiteral("\u2014"));
    EXPECT_EQ(CatalogueTexts::byteText(-5), QStringLiteral("\u2014"));
    EXPECT_TRUE(CatalogueTexts::isWebLink(QUrl(QStringLiteral("https://archive.org/details/x"))));
    EXPECT_FALSE(CatalogueTexts::isWebLink(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(CatalogueTexts::isWebLink(QUrl(QStringLiteral("javascript:alert(1)"))));
}

TEST(ShownTextTest, LongTextsAreCutAtAWholeCharacter)
{
    const qsizetype max = ShownText::kMaxChars;
    const QString x = QStringLiteral("x");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC");  // two UTF-16 units
    const QString accent = QString(QChar(0x0301));                // combines with the letter before
    const QString ellipsis = QString(QChar(0x2026));
    struct Case {
        const char *name;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"short", QStringLiteral("The General"), QStringLiteral("The General")},
        {"empty", QString(), QString()},
        {"at the limit", x.repeated(max), x.repeated(max)},
        {"one over", x.repeated(max + 1), x.repeated(max) + ellipsis},
        {"a mebibyte", x.repeated(1 << 20), x.repeated(max) + ellipsis},
        {"pair across the cut", x.repeated(max - 1) + emoji + x, x.repeated(max - 1) + ellipsis},
        {"pair before the cut", x.repeated(max - 2) + emoji + x, x.repeated(max - 2) + emoji + ellipsis},
        {"accent across the cut", x.repeated(max - 1) + QStringLiteral("e") + accent + x,
         x.repeated(max - 1) + ellipsis},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownText::cut(c.text), c.expected);
    }
    EXPECT_EQ(ShownText::cut(x.repeated(20), 10), x.repeated(10) + ellipsis);
}
