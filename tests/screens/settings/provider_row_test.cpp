#include "screens/settings/provider_row.h"

#include "providers/provider_registry.h"
#include "screens/settings/add_provider_form.h"
#include "screens/settings/provider_texts.h"
#include "storage/net.h"
#include "storage/private_files.h"
#include "storage/settings_store.h"
#include "support/settings_on_disk.h"
#include "support/signal_count.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace varmel;
using varmel::test::settingsOnDisk;
using varmel::test::waitUntil;

namespace {

const QString kSecret = QStringLiteral("s3cr3t-key-42");

class ProviderRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProviderConfig config;
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("Local index");
        config.kind = ProviderKind::torznab;
        config.baseURL = QStringLiteral("https://index.example");
        config.mirrors = {QStringLiteral("https://mirror.example")};
        settings.setProviders({config});
        id = config.id;
        row = std::make_unique<ProviderRow>(&settings, &registry, id);
    }

    ProviderConfig stored() const
    {
        for (const ProviderConfig &c : settings.providers()) {
            if (c.id == id)
                return c;
        }
        return {};
    }

    SettingsStore settings;
    ProviderRegistry registry{&settings};
    QUuid id;
    std::unique_ptr<ProviderRow> row;
};

// A transport that answers every probe with `body` once the test lets it.
struct HeldTransport {
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    std::shared_ptr<int> answered = std::make_shared<int>(0);
    QByteArray body;

    ProviderTransport transport() const
    {
        return [released = released, answered = answered, body = body](QUrl) -> QCoro::Task<TransportResponse> {
            while (!*released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            ++*answered;
            co_return TransportResponse{body, QStringLiteral("application/xml"), 200};
        };
    }
};

const QByteArray kTorznabAnswer = "<?xml version=\"1.0\"?><rss><channel></channel></rss>";

} // namespace

TEST_F(ProviderRowTest, BaseValidityAndWarnings)
{
    row->appeared();
    struct Case {
        const char *base;
        bool valid;
        bool plainWarning;
    };
    const Case cases[] = {
        {"", true, false},
        {"https://index.example", true, false},
        {"HTTP://Index.Example", true, true},   // the check is on the lower-cased text
        {"http://127.0.0.1:9117/api", true, true},
        {" http://index.example", true, false}, // the raw text does not begin with http://
        {"   ", false, false},                  // blanks are not empty
        {"ftp://index.example", false, false},
        {"https://", false, false},
        {"index.example", false, false},
    };
    for (const Case &c : cases) {
        row->setBase(QString::fromUtf8(c.base));
        EXPECT_EQ(row->baseValid(), c.valid) << c.base;
        EXPECT_EQ(row->showsPlainHttpWarning(), c.plainWarning) << c.base;
    }
}

TEST_F(ProviderRowTest, EditsAreSavedOncePerRealChangeAndOnlyWithAValidBase)
{
    varmel::test::SignalCount writes(&settings, &SettingsStore::providersChanged);
    // Before the row appeared its edits are not saved.
    row->setBase(QStringLiteral("https://other.example"));
    EXPECT_EQ(writes.count(), 0);

    row = std::make_unique<ProviderRow>(&settings, &registry, id);
    row->appeared();
    EXPECT_EQ(row->base(), QStringLiteral("https://index.example"));
    EXPECT_EQ(row->mirrorsText(), QStringLiteral("https://mirror.example"));
    row->commit();  // nothing differs
    row->setBase(QStringLiteral("https://index.example"));
    EXPECT_EQ(writes.count(), 0);

    row->setBase(QStringLiteral(" https://new.example "));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored().baseURL, QStringLiteral("https://new.example"));  // saved trimmed
    EXPECT_EQ(row->base(), QStringLiteral(" https://new.example "));      // shown as typed

    // While the base is invalid nothing is saved, mirror edits included.
    row->setBase(QStringLiteral("ftp://new.example"));
    row->setMirrorsText(QStringLiteral("https://m1.example\n  bogus \n\t https://m2.example\n"));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(row->invalidMirrorsText(), QStringLiteral("Ignored (not valid http(s) addresses): bogus"));

    // The edit that makes it valid saves base and mirrors together.
    row->setBase(QString());
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(stored().baseURL, QString());
    EXPECT_EQ(stored().mirrors, (QStringList{"https://m1.example", "https://m2.example"}));
    EXPECT_EQ(row->mirrorsText(), QStringLiteral("https://m1.example\n  bogus \n\t https://m2.example\n"));
    EXPECT_EQ(row->caption(), QStringLiteral("Torznab (Jackett/Prowlarr) · no address set"));

    // Trailing blanks on a mirror change nothing that is saved.
    row->setMirrorsText(QStringLiteral("https://m1.example  \n  bogus \n\t https://m2.example\n"));
    EXPECT_EQ(writes.count(), 2);
}

TEST_F(ProviderRowTest, TheApiKeyIsSavedAtOnceAndShownNowhereElse)
{
    row->appeared();
    row->setBase(QStringLiteral("ftp://unsaved.example"));
    varmel::test::SignalCount writes(&settings, &SettingsStore::providersChanged);
    row->setApiKey(kSecret);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored().apiKey, kSecret);
    EXPECT_EQ(stored().baseURL, QStringLiteral("https://index.example"));  // the saved base, not the edited one
    row->setApiKey(kSecret);
    EXPECT_EQ(writes.count(), 1);

    // A key written into the address still stays out of the caption.
    row->setBase(QStringLiteral("https://index.example/api?apikey=") + kSecret);
    EXPECT_EQ(stored().baseURL, QStringLiteral("https://index.example/api?apikey=") + kSecret);
    EXPECT_FALSE(row->caption().contains(kSecret));
    EXPECT_TRUE(row->caption().startsWith(QStringLiteral("Torznab (Jackett/Prowlarr) · https://index.example/api")));

    HeldTransport held{.body = "<error code=\"100\" description=\"Invalid API Key " + kSecret.toUtf8() + "\"/>"};
    *held.released = true;
    row->setTransport(held.transport());
    row->test();
    ASSERT_TRUE(waitUntil([&] { return !row->testing(); }));
    ASSERT_GT(row->results()->count(), 0);
    for (int i = 0; i < row->results()->count(); ++i) {
        const QModelIndex index = row->results()->index(i);
        EXPECT_FALSE(row->results()->data(index, MirrorHealthListModel::UrlRole).toString().contains(kSecret));
        EXPECT_FALSE(row->results()->data(index, MirrorHealthListModel::DetailTextRole).toString().contains(kSecret));
    }
}

TEST_F(ProviderRowTest, TestCommitsFirstAndShowsOneRowPerAddress)
{
    row->appeared();
    HeldTransport held{.body = kTorznabAnswer};
    row->setTransport(held.transport());
    row->setMirrorsText(QStringLiteral("https://mirror.example\nhttps://second.example"));
    row->test();
    EXPECT_TRUE(row->testing());
    EXPECT_EQ(stored().mirrors, (QStringList{"https://mirror.example", "https://second.example"}));
    *held.released = true;
    ASSERT_TRUE(waitUntil([&] { return !row->testing(); }));
    ASSERT_EQ(row->results()->count(), 3);
    const QModelIndex first = row->results()->index(0);
    EXPECT_EQ(row->results()->data(first, MirrorHealthListModel::UrlRole).toString(), "https://index.example");
    EXPECT_TRUE(row->results()->data(first, MirrorHealthListModel::DetailTextRole).toString().endsWith(" ms"));
}

// The mirrors editor stands for the row's lines (mirror_lines.h): what
// the row keeps of an edit is saved at once; an edit it cannot keep is
// refused with its reason, changes nothing, and is never handed back.
TEST_F(ProviderRowTest, AnEditTheRowCannotKeepIsRefusedAndChangesNothing)
{
    const QString held = QStringLiteral("https://held.example/") + QString(3000, u'h');
    ProviderConfig config = stored();
    config.mirrors = {held, QStringLiteral("https://b.example")};
    settings.update(config);
    row->appeared();
    const QString shown = row->mirrorsEditorText();
    const QString heldForm = shown.section(u'\n', 0, 0);
    ASSERT_EQ(heldForm.size(), MirrorLines::kHeldLineChars);
    struct Case {
        const char *what;
        QString text;
        QString message;
    };
    const Case cases[] = {
        {"the held line cut short", shown.mid(1), ProviderRow::kHeldLineEditedMessage},
        {"a line too long", shown + u'\n' + QString(MirrorLines::kHeldLineChars + 1, u'x'),
         ProviderRow::kLineTooLongMessage},
        {"too much text", shown + QString(MirrorLines::kMaxEditorChars, u'\n'), ProviderRow::kTooMuchTextMessage},
    };
    for (const Case &c : cases) {
        varmel::test::SignalCount writes(&settings, &SettingsStore::providersChanged);
        varmel::test::SignalCount shownAgain(row.get(), &ProviderRow::mirrorsEditorTextChanged);
        EXPECT_FALSE(row->keepsEdit({c.text})) << c.what;
        EXPECT_EQ(row->mirrorsMessage(), c.message) << c.what;
        EXPECT_EQ(writes.count(), 0) << c.what;
        EXPECT_EQ(stored().mirrors, config.mirrors) << c.what;
        EXPECT_TRUE(row->mirrorsText() == held + u'\n' + QStringLiteral("https://b.example")) << c.what;
        EXPECT_EQ(row->mirrorsEditorText(), shown) << c.what;
        // The editor takes it back: nothing to do, nothing handed back.
        EXPECT_TRUE(row->keepsEdit({shown})) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(shownAgain.count(), 0) << c.what;
    }

    // An edit the row keeps is saved and clears the reason; the held line
    // stays whole, and goes whole with its line.
    EXPECT_TRUE(row->keepsEdit({shown + QStringLiteral("\nhttps://c.example")}));
    EXPECT_EQ(row->mirrorsMessage(), QString());
    EXPECT_EQ(stored().mirrors, (QStringList{held, "https://b.example", "https://c.example"}));
    EXPECT_TRUE(row->keepsEdit({QStringLiteral("https://b.example\nhttps://c.example")}));
    EXPECT_EQ(stored().mirrors, (QStringList{"https://b.example", "https://c.example"}));
}

// The editor's guard asks before a key or paste goes in: the same rules,
// told before the editor lays anything out.
TEST_F(ProviderRowTest, TheEditorsGuardIsToldWhatTheRowRefuses)
{
    const QString held = QStringLiteral("https://held.example/") + QString(3000, u'h');
    ProviderConfig config = stored();
    config.mirrors = {held};
    settings.update(config);
    row->appeared();
    const QString shown = row->mirrorsEditorText();
    EXPECT_TRUE(row->acceptsEntry({shown + QStringLiteral("\nhttps://b")}));
    EXPECT_EQ(row->mirrorsMessage(), QString());
    EXPECT_FALSE(row->acceptsEntry({shown + u'x'}));
    EXPECT_EQ(row->mirrorsMessage(), ProviderRow::kHeldLineEditedMessage);
    EXPECT_FALSE(row->acceptsEntry({shown + u'\n' + QString(7 * 1024 * 1024, u'p')}));
    EXPECT_EQ(row->mirrorsMessage(), ProviderRow::kLineTooLongMessage);
    EXPECT_FALSE(row->acceptsEntry({shown + QStringLiteral("\nhttps://m").repeated(20000)}));
    EXPECT_EQ(row->mirrorsMessage(), ProviderRow::kTooMuchTextMessage);
    // A refused paste or drop says it was not taken.
    EXPECT_FALSE(row->acceptsEntry({shown + u'\n' + QString(7 * 1024 * 1024, u'p'), std::nullopt, true}));
    EXPECT_EQ(row->mirrorsMessage(), ProviderRow::kPasteRefusedPrefix + ProviderRow::kLineTooLongMessage);
    // Asking stores nothing and changes nothing.
    EXPECT_EQ(stored().mirrors, QStringList{held});
    EXPECT_EQ(row->mirrorsEditorText(), shown);
}

// The reason under the editor was for an edit made before: Done and Edit
// leave an editor without it.
TEST_F(ProviderRowTest, TheReasonGoesWithTheEditor)
{
    row->appeared();
    row->expand();
    EXPECT_FALSE(row->acceptsEntry({row->mirrorsEditorText() + QString(MirrorLines::kHeldLineChars + 1, u'x')}));
    ASSERT_EQ(row->mirrorsMessage(), ProviderRow::kLineTooLongMessage);
    varmel::test::SignalCount told(row.get(), &ProviderRow::mirrorsMessageChanged);
    row->toggleExpanded();
    row->toggleExpanded();
    EXPECT_TRUE(row->expanded());
    EXPECT_EQ(row->mirrorsMessage(), QString());
    EXPECT_EQ(told.count(), 1);
}

// A change the settings file has no room for is refused by the store: the
// mirrors editor takes it back, the base field and the key field show the
// kept texts again, and the file keeps what it held.
TEST_F(ProviderRowTest, AChangeTheStoreRefusesIsTakenBack)
{
    // Another provider fills the file almost to the reader's limit.
    ProviderConfig bulky;
    bulky.id = QUuid::createUuid();
    bulky.name = QStringLiteral("Bulky");
    bulky.kind = ProviderKind::yts;
    bulky.baseURL = QStringLiteral("https://bulky.example/") + QString(kMaxStoredFileBytes * 3 / 4 - 4096, u'b');
    settings.setProviders(settings.providers() + QList<ProviderConfig>{bulky});
    ASSERT_EQ(settings.providers().size(), 2);
    row->appeared();
    const QString filler = QString(4096, u'k');

    // Each key of a long API key adds bytes until one does not fit.
    varmel::test::SignalCount refusedKey(row.get(), &ProviderRow::apiKeyRefused);
    QString key;
    while (refusedKey.count() == 0 && key.size() < kMaxStoredFileBytes) {
        key += filler;
        row->setApiKey(key);
    }
    ASSERT_EQ(refusedKey.count(), 1);
    const ProviderConfig full = stored();
    EXPECT_EQ(full.apiKey, key.left(key.size() - filler.size()));
    EXPECT_EQ(row->apiKey(), full.apiKey);

    const QString base = row->base();
    row->setBase(QStringLiteral("https://index.example/") + filler);
    EXPECT_EQ(row->base(), base);
    QString added;
    for (int line = 0; line < 5; ++line)
        added += QStringLiteral("\nhttps://m.example/") + filler.left(900);
    EXPECT_FALSE(row->keepsEdit({row->mirrorsEditorText() + added}));
    EXPECT_EQ(row->mirrorsMessage(), QString()) << "the window's notice says why";
    EXPECT_EQ(stored(), full);
    EXPECT_TRUE(settingsOnDisk().readable);
    EXPECT_EQ(settingsOnDisk().providers, settings.providers());
}

// A field takes at least what is stored in it: a text field's own limit
// would cut a longer stored text at its first key. What a Backspace takes
// of it can be typed back.
TEST_F(ProviderRowTest, TheFieldsTakeAtLeastTheStoredTexts)
{
    row->appeared();
    EXPECT_EQ(row->baseMaximumLength(), ProviderRow::kFieldMaximumLength);
    EXPECT_EQ(row->apiKeyMaximumLength(), ProviderRow::kFieldMaximumLength);
    ProviderConfig config = stored();
    config.apiKey = QString(40000, u'k');
    settings.update(config);
    EXPECT_EQ(row->apiKeyMaximumLength(), 40000);
    const QString base = QStringLiteral("https://index.example/") + QString(50000, u'p');
    row->setBase(base);
    EXPECT_EQ(row->baseMaximumLength(), base.size());
    EXPECT_EQ(stored().baseURL, base);

    row->setBase(base.chopped(1));
    row->setApiKey(QString(39999, u'k'));
    EXPECT_EQ(stored().baseURL, base.chopped(1));
    EXPECT_EQ(stored().apiKey, QString(39999, u'k'));
    EXPECT_EQ(row->baseMaximumLength(), base.size());
    EXPECT_EQ(row->apiKeyMaximumLength(), 40000);
    row->setBase(base);
    row->setApiKey(QString(40000, u'k'));
    EXPECT_EQ(stored().baseURL, base);
    EXPECT_EQ(stored().apiKey, QString(40000, u'k'));
}

TEST(MirrorHealthRowTest, DetailWithAndWithoutATime)
{
    EXPECT_EQ(MirrorHealthListModel::detailText({"https://a", true, 42, true, "Reachable, API format OK"}),
              QStringLiteral("Reachable, API format OK · 42 ms"));
    EXPECT_EQ(MirrorHealthListModel::detailText({"https://a", false, std::nullopt, false, "Failed: refused"}),
              QStringLiteral("Failed: refused"));
}

TEST_F(ProviderRowTest, ATestEndingAfterItsRowIsGoneWritesNothing)
{
    row->appeared();
    HeldTransport held{.body = kTorznabAnswer};
    row->setTransport(held.transport());
    row->test();
    row.reset();
    varmel::test::SignalCount writes(&settings, &SettingsStore::providersChanged);
    *held.released = true;
    ASSERT_TRUE(waitUntil([&] { return *held.answered == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(writes.count(), 0);

    // The provider removed while its test runs: the row shows nothing.
    row = std::make_unique<ProviderRow>(&settings, &registry, id);
    row->appeared();
    HeldTransport second{.body = kTorznabAnswer};
    row->setTransport(second.transport());
    row->test();
    row->remove();
    *second.released = true;
    ASSERT_TRUE(waitUntil([&] { return !row->testing(); }));
    EXPECT_EQ(row->results()->count(), 0);
    EXPECT_TRUE(settings.providers().isEmpty());
}

TEST(ProviderCaptionTest, KindLabelsAndCaptions)
{
    EXPECT_EQ(ProviderTexts::kindLabels().size(), 4);
    EXPECT_EQ(ProviderTexts::kindLabels()[1], QStringLiteral("ApiBay-compatible JSON"));
    EXPECT_EQ(ProviderTexts::kindLabels()[2], QStringLiteral("YTS-compatible JSON"));
    ProviderConfig catalogue;
    catalogue.kind = ProviderKind::archiveOrg;
    catalogue.baseURL = QStringLiteral("https://ignored.example");
    EXPECT_EQ(ProviderTexts::caption(catalogue), ProviderTexts::kindLabel(ProviderKind::archiveOrg));
    ProviderConfig yts;
    yts.kind = ProviderKind::yts;
    yts.baseURL = QStringLiteral("https://yts.example");
    EXPECT_EQ(ProviderTexts::caption(yts), QStringLiteral("YTS-compatible JSON · https://yts.example"));
}

// The key is hidden in the address only: a key that is a word of the kind's
// label leaves the label as it is.
TEST(ProviderCaptionTest, TheKeyIsHiddenInTheAddressOnly)
{
    struct Case {
        const char *key;
        ProviderKind kind;
        const char *base;
        const char *caption;
    };
    const Case cases[] = {
        {"Torznab", ProviderKind::torznab, "http://127.0.0.1:9117/api",
         "Torznab (Jackett/Prowlarr) · http://127.0.0.1:9117/api"},
        {"Jackett", ProviderKind::torznab, "", "Torznab (Jackett/Prowlarr) · no address set"},
        {"JSON", ProviderKind::yts, "https://yts.example", "YTS-compatible JSON · https://yts.example"},
        {"Torznab", ProviderKind::torznab, "http://127.0.0.1:9117/api?apikey=Torznab",
         "Torznab (Jackett/Prowlarr) · http://127.0.0.1:9117/api?apikey=•••"},
        {"s3cr3t-key", ProviderKind::torznab, "http://h.example/s3cr3t-key/api",
         "Torznab (Jackett/Prowlarr) · http://h.example/•••/api"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ProviderConfig config;
        config.kind = c.kind;
        config.baseURL = QString::fromUtf8(c.base);
        config.apiKey = QString::fromUtf8(c.key);
        EXPECT_EQ(ProviderTexts::caption(config), QString::fromUtf8(c.caption));
    }
}

TEST(AddProviderFormTest, ValidityAndWhatIsStored)
{
    SettingsStore settings;
    settings.setProviders({});
    ProviderRegistry registry(&settings);
    AddProviderForm form;
    form.setRegistry(&registry);
    EXPECT_EQ(form.kind(), ProviderKind::torznab);
    EXPECT_TRUE(form.showsKey());
    EXPECT_FALSE(form.valid());
    EXPECT_FALSE(form.add());

    struct Case {
        const char *name;
        const char *url;
        bool valid;
    };
    const Case cases[] = {
        {" ", "https://a.example", true},           // a blank is a name
        {"", "https://a.example", false},
        {"Mine", "  https://a.example  ", true},     // surrounding blanks pass the check
        {"Mine", "ftp://a.example", false},
        {"Mine", "https://", false},
    };
    for (const Case &c : cases) {
        form.setName(QString::fromUtf8(c.name));
        form.setUrl(QString::fromUtf8(c.url));
        EXPECT_EQ(form.valid(), c.valid) << c.name << " " << c.url;
    }

    form.setName(QStringLiteral(" Mine "));
    form.setUrl(QStringLiteral("  https://a.example  "));
    form.setKey(kSecret);
    form.setKindIndex(1);  // the key field hides, the key stays
    EXPECT_FALSE(form.showsKey());
    ASSERT_TRUE(form.add());
    ASSERT_EQ(settings.providers().size(), 1);
    const ProviderConfig added = settings.providers().first();
    EXPECT_EQ(added.name, QStringLiteral(" Mine "));
    EXPECT_EQ(added.baseURL, QStringLiteral("  https://a.example  "));
    EXPECT_EQ(added.kind, ProviderKind::apibay);
    EXPECT_EQ(added.apiKey, kSecret);
    EXPECT_TRUE(added.enabled);
    EXPECT_TRUE(added.mirrors.isEmpty());
}

// A provider the settings file has no room for is not added: the form
// keeps all that was typed and says why until the next change; once there
// is room, the same form adds it.
TEST(AddProviderFormTest, AProviderTheStoreRefusesKeepsTheForm)
{
    SettingsStore settings;
    ProviderConfig bulky;
    bulky.id = QUuid::createUuid();
    bulky.name = QStringLiteral("Bulky");
    bulky.kind = ProviderKind::yts;
    bulky.baseURL = QStringLiteral("https://bulky.example/") + QString(kMaxStoredFileBytes * 3 / 4 - 4096, u'b');
    ASSERT_TRUE(settings.storeProviders({bulky}));
    ProviderRegistry registry(&settings);
    AddProviderForm form;
    form.setRegistry(&registry);
    const QString name = QString(8000, u'n');
    form.setName(name);
    form.setUrl(QStringLiteral("https://a.example"));
    form.setKey(kSecret);
    ASSERT_TRUE(form.valid());

    EXPECT_FALSE(form.add());
    EXPECT_EQ(form.message(), SettingsStore::kTooLargeNotice);
    EXPECT_EQ(settings.providers(), QList<ProviderConfig>{bulky});
    EXPECT_EQ(settingsOnDisk().providers, QList<ProviderConfig>{bulky});
    EXPECT_EQ(form.name(), name);
    EXPECT_EQ(form.url(), QStringLiteral("https://a.example"));
    EXPECT_EQ(form.key(), kSecret);
    form.setName(QStringLiteral("Mine"));
    EXPECT_EQ(form.message(), QString());

    settings.setProviders({});
    EXPECT_TRUE(form.add());
    EXPECT_EQ(form.message(), QString());
    ASSERT_EQ(settings.providers().size(), 1);
    EXPECT_EQ(settings.providers().first().name, QStringLiteral("Mine"));
    EXPECT_EQ(settings.providers().first().apiKey, kSecret);
}

// Rows show as their addresses answer, and Cancel lets the test go at once:
// the address being probed gets no row and the later ones are not tried.
TEST_F(ProviderRowTest, RowsShowAsTheyComeAndCancelEndsTheTest)
{
    varmel::test::TestHttpServer server;
    server.setRoute(QStringLiteral("/missing"), varmel::test::TestHttpServer::statusReply(404));
    varmel::test::TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setRoute(QStringLiteral("/silent"), silent);
    const QString missing = server.url(QStringLiteral("/missing")).toString();
    const QString later = server.url(QStringLiteral("/later")).toString();
    row->appeared();
    row->setBase(missing);
    row->setMirrorsText(server.url(QStringLiteral("/silent")).toString() + QLatin1Char('\n') + later);

    row->test();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(QStringLiteral("/silent")) == 1; }));
    EXPECT_TRUE(row->testing());
    ASSERT_EQ(row->results()->count(), 1);
    EXPECT_EQ(row->results()->data(row->results()->index(0), MirrorHealthListModel::UrlRole).toString(), missing);

    row->cancelTest();
    ASSERT_TRUE(waitUntil([&] { return !row->testing(); }));
    EXPECT_EQ(row->results()->count(), 1);
    EXPECT_EQ(server.requestCount(QStringLiteral("/later")), 0);
    row->cancelTest(); // nothing running: nothing happens

    // The next test starts afresh.
    server.removeRoute(QStringLiteral("/silent"));
    row->test();
    ASSERT_TRUE(waitUntil([&] { return !row->testing(); }));
    EXPECT_EQ(row->results()->count(), 3);
}

// Settings builds its rows anew each time it shows: a row that goes ends its
// test, the probe in flight included, and no later address is probed.
TEST_F(ProviderRowTest, ATestEndsWithItsRow)
{
    varmel::test::TestHttpServer server;
    varmel::test::TestHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setFallback([silent](const varmel::test::TestHttpServer::Request &) { return silent; });
    QStringList mirrors;
    for (int i = 1; i < 12; ++i)
        mirrors.append(server.url(QStringLiteral("/m%1").arg(i)).toString());
    row->appeared();
    row->setBase(server.url(QStringLiteral("/m0")).toString());
    row->setMirrorsText(mirrors.join(u'\n'));
    ASSERT_EQ(httpRequestsInFlight(), 0);

    row->test();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(httpRequestsInFlight(), 1);
    row.reset();
    ASSERT_TRUE(waitUntil([&] { return httpRequestsInFlight() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(httpRequestsInFlight(), 0);
    EXPECT_EQ(server.requests().size(), 1);
    server.dropHeldConnections();
}
