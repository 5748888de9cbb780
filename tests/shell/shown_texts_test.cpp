// Every text QML can read from the application's objects is cut before a
// label gets it: each object is filled with texts of 1 MiB without a space,
// then every string property (followed into child objects and gadgets) and
// every role of every row of every model is read as QML reads it.

#include "shell/app_state.h"

#include "engine/torrent_engine.h"
#include "playback/audio_options_model.h"
#include "playback/playback_coordinator.h"
#include "playback/stream_flow.h"
#include "playback/stream_status.h"
#include "playback/subtitle_manager.h"
#include "playback/subtitle_track_model.h"
#include "providers/provider_search.h"
#include "providers/search_aggregator.h"
#include "providers/shown_text.h"
#include "screens/catalogue/media_item_list_model.h"
#include "screens/downloads/download_task_list_model.h"
#include "screens/downloads/downloads_controller.h"
#include "screens/downloads/session_list_model.h"
#include "screens/home/home_shelf_models.h"
#include "screens/inspector/torrent_inspection.h"
#include "screens/inspector/torrent_inspector_model.h"
#include "screens/item/archive_file_list_model.h"
#include "screens/item/item_controller.h"
#include "screens/library/history_list_model.h"
#include "screens/library/library_controller.h"
#include "screens/library/saved_file_list_model.h"
#include "screens/settings/provider_list_model.h"
#include "screens/settings/provider_row.h"
#include "screens/settings/settings_controller.h"
#include "screens/torrent_search/provider_status_list_model.h"
#include "screens/torrent_search/quality_variant_model.h"
#include "screens/torrent_search/source_filter_model.h"
#include "screens/torrent_search/torrent_results_model.h"
#include "storage/library_store.h"
#include "storage/net.h"
#include "storage/settings_store.h"

#include <QAbstractItemModel>
#include <QMetaProperty>
#include <QSet>
#include <QStringListModel>
#include <QUrl>
#include <QVariant>
#include <gtest/gtest.h>

#include <functional>

using namespace varmel;

namespace {

// 1 MiB of characters without a space: a label wraps it anywhere, line by line.
const QString &longText()
{
    // Built once and shared by every call: 1 << 20 is 1,048,576 'W' characters, so any field
    // filled from it stays far above kShownBound unless the code under test cuts it.
    static const QString text(1 << 20, QLatin1Char('W'));
    return text;
}

// The longest cut (a summary) with the program's own words around it.
constexpr qsizetype kShownBound = ShownText::kMaxSummaryChars + 200;

// What QML reads whole on purpose: keys and addresses it hands back to C++
// or opens, never lays out; and the edit fields, which hold what the user
// typed (the settings screen saves them).
const QSet<QString> kWhole{
    // Keys and identifiers handed back to C++.
    "HistoryListModel/key", "HistoryListModel/itemID", "HistoryShelfModel/key", "SuggestionListModel/text",
    "TorrentResultsModel/resultId", "TorrentResultsModel/rowKey", "DownloadTaskListModel/id",
    "SessionListModel/id", "MediaItemListModel/id", "ProviderConfigListModel/id", "AppState.selectedItemId",
    "ProviderRow.providerId", "ZeroSeedPrompt.id", "NowPlaying.key",
    // Addresses and paths that are opened, played or saved to.
    "HistoryListModel/source", "HistoryListModel/thumbnail", "HistoryShelfModel/thumbnail",
    "SavedFileListModel/url", "SavedFileListModel/path", "SavedFileShelfModel/path", "DownloadTaskListModel/url",
    "DownloadTaskListModel/dest", "SubtitleTrackModel/url", "SubtitleTrack.url", "NowPlaying.thumbnail",
    "TorrentInspectorModel.magnet", "TorrentInspectorModel.fileUrl", "SettingsStore.cachePath",
    "SettingsStore.downloadsPath", "MediaItemListModel/thumbnailURL",
    // The edit fields of a provider.
    "ProviderRow.apiKey", "ProviderRow.base", "ProviderRow.mirrorsText",
};

// Walks what QML can reach from an object or a value and collects each text longer than
// kShownBound. Findings pile up in m_found across calls on the same Sweep, so each call returns
// everything found so far, not just what that call found.
class Sweep {
public:
    // Every overlong text QML can read from `object`, as "Type.property" or
    // "Type/role row n".
    QStringList overlong(QObject *object)
    {
        // visit fills m_found; the whole list is returned, including anything earlier calls on
        // this Sweep found.
        visit(object);
        return m_found;
    }

    QStringList overlongValue(const QString &where, const QVariant &value)
    {
        // `where` labels the finding and prefixes the labels of any gadget properties inside the
        // value.
        check(where, value);
        return m_found;
    }

private:
    static QString typeName(const QObject *object)
    {
        // Keeps the part after the last "::", e.g. "varmel::HistoryListModel" becomes
        // "HistoryListModel", so the keys in kWhole carry no namespace.
        return QString::fromLatin1(object->metaObject()->className()).section(QStringLiteral("::"), -1);
    }

    void visit(QObject *object)
    {
        // Null pointer properties end here, and m_seen makes an object reached twice (say a child
        // whose property points back to its parent) be read once, which also stops endless
        // recursion.
        if (!object || m_seen.contains(object))
            return;
        m_seen.insert(object);
        const QMetaObject *meta = object->metaObject();
        const QString type = typeName(object);
        // Starts after QObject's own properties (objectName), so only the class's own and its
        // bases' properties below QObject are read.
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QString where = type + u'.' + QString::fromLatin1(property.name());
            if (kWhole.contains(where))
                continue;
            // Read as QML reads it; an unreadable property gives an invalid QVariant, which check
            // drops.
            check(where, property.read(object));
        }
        // A model is checked twice over: its properties above, then every cell of every role
        // below.
        if (auto *model = qobject_cast<QAbstractItemModel *>(object))
            visitModel(type, model);
    }

    void visitModel(const QString &type, QAbstractItemModel *model)
    {
        // roleNames gives the names QML binds to. It can include roles the model never answers,
        // whose data comes back invalid and is skipped.
        QHash<int, QByteArray> roles = model->roleNames();
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                for (auto role = roles.cbegin(); role != roles.cend(); ++role) {
                    const QString where = type + u'/' + QString::fromLatin1(role.value());
                    // The exemption key is "Type/role" without the row, so one entry in kWhole
                    // covers every row of that role.
                    if (kWhole.contains(where))
                        continue;
                    // The row number is added only to the reported label, e.g.
                    // "HistoryListModel/title row 0".
                    check(where + QStringLiteral(" row %1").arg(row), model->data(index, role.key()));
                }
            }
        }
    }

    void check(const QString &where, const QVariant &value)
    {
        const QMetaType type = value.metaType();
        // An empty QVariant or an unanswered role has no valid type: there is nothing to measure.
        if (!type.isValid())
            return;
        if (type == QMetaType::fromType<QString>()) {
            // Length counts QString characters (UTF-16 units), the same unit kShownBound is given
            // in.
            report(where, value.toString().size());
        } else if (type == QMetaType::fromType<QUrl>()) {
            // A URL is measured by its string form.
            report(where, value.toUrl().toString().size());
        } else if (type == QMetaType::fromType<QStringList>()) {
            // Each string in the list is measured and reported on its own under the same label, so
            // two long entries give two findings.
            for (const QString &text : value.toStringList())
                report(where, text.size());
        } else if (type == QMetaType::fromType<QVariantList>()) {
            // Nested lists are walked with the same label; their items may be strings, objects or
            // gadgets.
            for (const QVariant &item : value.toList())
                check(where, item);
        } else if (type.flags().testFlag(QMetaType::PointerToQObject)) {
            // An object held in a property is swept as a whole, its findings labelled by its own
            // type, not by the path that led to it.
            visit(value.value<QObject *>());
        } else if (type.flags().testFlag(QMetaType::IsGadget) && type.metaObject()) {
            const QMetaObject *meta = type.metaObject();
            const QString gadget = QString::fromLatin1(meta->className()).section(QStringLiteral("::"), -1);
            for (int i = 0; i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                const QString inner = gadget + u'.' + QString::fromLatin1(property.name());
                // The exemption key is "Gadget.property", whichever object or value holds the
                // gadget, so "SubtitleTrack.url" covers the track in a model and in a plain value
                // alike.
                if (!kWhole.contains(inner))
                    check(where + u' ' + inner, property.readOnGadget(value.constData()));
            }
        }
    }

    void report(const QString &where, qsizetype length)
    {
        // Strictly greater: a text exactly kShownBound characters long passes.
        if (length > kShownBound)
            m_found.append(where + QStringLiteral(" (%1 characters)").arg(length));
    }

    // Used only to tell objects apart; the Sweep neither owns nor deletes them.
    QSet<QObject *> m_seen;
    QStringList m_found;
};

// Every shown text is long, but infoHash is a short fixed hash; magnet and fileURL are exempt in
// kWhole. One file has a long leaf name, the other a long name under a short folder, so both
// shapes are checked.
TorrentInfo longTorrent()
{
    TorrentInfo info;
    info.name = longText();
    info.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    info.files = {TorrentFileEntry{longText() + QStringLiteral(".mkv"), 1 << 20},
                  TorrentFileEntry{QStringLiteral("Film/") + longText(), 1}};
    info.trackers = {QStringLiteral("udp://127.0.0.1:1/") + longText()};
    info.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:") + info.infoHash);
    info.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/") + longText() + QStringLiteral(".torrent"));
    return info;
}

// The id is the only short field and is passed in so two results in one model differ ("a" and
// "b"); every other text, infoHash and archiveID included, is long.
TorrentResult longResult(const QString &id)
{
    TorrentResult result;
    result.id = id;
    result.title = longText() + QStringLiteral(" 1080p mkv");
    result.sources = {longText()};
    result.infoHash = longText();
    result.magnet = QUrl(QStringLiteral("magnet:?xt=urn:btih:") + longText());
    result.year = longText();
    result.license = longText();
    result.baseTitle = longText();
    result.archiveID = longText();
    return result;
}

// The id stays short ("film"); every text a page shows, the subjects and the license link are
// long.
MediaItem longItem()
{
    MediaItem item;
    item.id = QStringLiteral("film");
    item.title = longText();
    item.year = longText();
    item.summary = longText();
    item.creator = longText();
    item.subjects = {longText(), longText()};
    item.licenseURL = QStringLiteral("https://creativecommons.org/licenses/") + longText();
    return item;
}

// Key and itemID are short and exempt anyway; title and source are long.
HistoryEntry longHistory()
{
    HistoryEntry entry;
    entry.key = QStringLiteral("film");
    entry.itemID = QStringLiteral("film");
    entry.title = longText();
    entry.source = QStringLiteral("https://127.0.0.1/") + longText();
    entry.position = 30;
    entry.duration = 60;
    return entry;
}

// One provider whose mirrors take three forms, a bare long text and two long addresses with
// different schemes; base, mirrors text and API key are exempt as edit fields.
QList<ProviderConfig> longProviders()
{
    ProviderConfig index;
    index.id = QUuid::createUuid();
    index.name = longText();
    index.kind = ProviderKind::torznab;
    index.baseURL = QStringLiteral("https://127.0.0.1/") + longText();
    index.apiKey = QStringLiteral("secretkey");
    index.mirrors = {longText(), QStringLiteral("ftp://") + longText(), QStringLiteral("http://127.0.0.1/") + longText()};
    return {index};
}

class ShownTextsTest : public ::testing::Test {
protected:
    // Nothing leaves the machine: the catalogue is a closed port.
    void SetUp() override { setCatalogueRootOverride(QStringLiteral("http://127.0.0.1:1")); }
    void TearDown() override { setCatalogueRootOverride(QString()); }
};

// What the sweep reads: objects, and values QML gets from calls.
struct Shown {
    // Swept with overlong, each followed into its child objects.
    QList<QObject *> objects;
    // Swept with overlongValue under the label "value", for gadgets QML gets from calls rather
    // than properties.
    QVariantList values;
};

struct Case {
    // Shown through SCOPED_TRACE when a case fails.
    const char *name;
    // Fills objects with long texts, owned by `owner` or the state.
    std::function<Shown(AppState &, QObject &owner)> make;
};

const Case kCases[] = {
    {"the torrent inspector",
     [](AppState &state, QObject &owner) -> Shown {
         // The inspection is filled before the model is attached. The state itself is returned
         // too, so its own properties and the objects they expose are swept.
         state.inspection()->setCurrent(longTorrent());
         auto *inspector = new TorrentInspectorModel(&owner);
         inspector->setInspection(state.inspection());
         return {{inspector, state.inspection(), &state}, {}};
     }},
    {"the window's notice and chosen item",
     [](AppState &state, QObject &) -> Shown {
         state.raiseNotice(QStringLiteral("Couldn't read torrent: ") + longText());
         state.setSelectedItem(longItem());
         return {{&state}, {}};
     }},
    {"the player and the stream",
     [](AppState &state, QObject &) -> Shown {
         PlaybackCoordinator *playback = state.playback();
         // Only the title is long here; the key is short and exempt as "NowPlaying.key".
         playback->setNowPlaying(NowPlaying{QStringLiteral("pending|x"), longText(), std::nullopt});
         ZeroSeedPrompt prompt;
         prompt.id = QUuid::createUuid();
         prompt.result = longResult(QStringLiteral("a"));
         prompt.quality = longText();
         playback->setZeroSeedPrompt(prompt);
         StreamState stream;
         stream.title = longText();
         stream.notice = longText();
         stream.failure = StreamFailure::other(longText());
         stream.choices = {StreamChoice{0, longText(), 1}, StreamChoice{1, longText(), 2}};
         playback->streamStatus()->setState(stream);
         // The same choices go into the stream state and the choices model, so both routes are
         // read. Only the coordinator is returned: its parts are reached only through its
         // QObject-pointer properties, which visit follows.
         playback->streamChoices()->setChoices(stream.choices);
         playback->subtitles()->trackModel()->setTracks(
             {SubtitleTrack{longText(), QUrl(QStringLiteral("file:///") + longText())}});
         playback->player()->audioOptionsModel()->setOptions({AudioOption{1, longText(), longText()}});
         return {{playback}, {}};
     }},
    {"the published gadgets",
     [](AppState &, QObject &) -> Shown {
         StreamState stream;
         stream.title = longText();
         stream.notice = longText();
         stream.failure = StreamFailure::disk(longText());
         // No object holds these, so each is read only through check's gadget branch.
         return {{},
                 {QVariant::fromValue(stream), QVariant::fromValue(RowState::makeFailed(longText())),
                  QVariant::fromValue(StreamChoice{0, longText(), 1}),
                  QVariant::fromValue(SubtitleTrack{longText(), QUrl()}),
                  QVariant::fromValue(NowPlaying{QString(), longText(), std::nullopt})}};
     }},
    {"the torrent search's models",
     [](AppState &, QObject &owner) -> Shown {
         auto *results = new TorrentResultsModel(&owner);
         results->setResults({longResult(QStringLiteral("a")), longResult(QStringLiteral("b"))});
         // Built over the results model above, so it sees the two long results.
         auto *sources = new SourceFilterModel(results, &owner);
         auto *variants = new QualityVariantListModel(&owner);
         variants->setVariants({longResult(QStringLiteral("a"))});
         auto *statuses = new ProviderStatusListModel(&owner);
         statuses->setStatuses({ProviderStatus{QUuid::createUuid(), longText(),
                                               ProviderStatus::State::failed(longText()), SettingsMend::address}});
         return {{results, sources, variants, statuses}, {}};
     }},
    {"the catalogue's models",
     [](AppState &, QObject &owner) -> Shown {
         auto *items = new MediaItemListModel(&owner);
         items->setItems({longItem()});
         auto *files = new ArchiveFileListModel(&owner);
         files->setFiles({ArchiveFile{longText() + QStringLiteral(".mp4"), longText(), 1, QUrl()}}, true, true);
         return {{items, files}, {}};
     }},
    {"the library, home and downloads",
     [](AppState &, QObject &owner) -> Shown {
         // One long local path shared by the saved files and the failed download's destination.
         const QUrl saved = QUrl::fromLocalFile(QStringLiteral("/tmp/") + longText() + QStringLiteral(".mp4"));
         auto *history = new HistoryListModel(&owner);
         history->setEntries({longHistory()});
         auto *shelf = new HistoryShelfModel(&owner);
         shelf->setEntries({longHistory()});
         auto *savedFiles = new SavedFileListModel(&owner);
         savedFiles->setFiles({SavedFile{saved, 1, {}}});
         auto *savedShelf = new SavedFileShelfModel(&owner);
         savedShelf->setFiles({SavedFile{saved, 1, {}}});
         auto *suggestions = new SuggestionListModel(&owner);
         suggestions->setSuggestions({longText()});
         auto *tasks = new DownloadTaskListModel(&owner);
         DownloadTask failed;
         failed.id = QUuid::createUuid();
         failed.title = longText();
         failed.url = QUrl(QStringLiteral("https://127.0.0.1/") + longText());
         failed.dest = saved;
         failed.state = DownloadTask::State::failedWith(longText());
         // A copy of the failed task that differs in id, in a destination whose folder is long but
         // whose file name is short, and in its state, so both kinds of row are checked.
         DownloadTask finished = failed;
         finished.id = QUuid::createUuid();
         finished.dest = QUrl::fromLocalFile(QStringLiteral("/tmp/") + longText() + QStringLiteral("/film.mp4"));
         finished.state = DownloadTask::State{DownloadTask::State::finished, {}};
         tasks->setTasks({failed, finished});
         auto *sessions = new SessionListModel(&owner);
         sessions->setEntries({TorrentEngine::Entry{QStringLiteral("s"), longText(), {}, true}});
         return {{history, shelf, savedFiles, savedShelf, suggestions, tasks, sessions}, {}};
     }},
    {"the screens' controllers",
     [](AppState &state, QObject &owner) -> Shown {
         // The history is stored before the controller is made, so the controller starts with a
         // long entry.
         state.library()->setHistory({longHistory()});
         auto *library = new LibraryController(state.library(), state.downloads(), state.playback(), &owner);
         auto *downloads =
             new DownloadsController(state.downloads(), state.cache(), state.engine(), state.playback(), &owner);
         auto *item = new ItemController(state.playback(), state.downloads(), &owner);
         // Given as a QVariant, the way QML passes it.
         item->setItemValue(QVariant::fromValue(longItem()));
         return {{library, downloads, item}, {}};
     }},
    {"the settings of the user's own",
     [](AppState &state, QObject &owner) -> Shown {
         // Must come before the ProviderRow below, whose constructor takes providers().first(),
         // which needs a non-empty list.
         state.settings()->setProviders(longProviders());
         state.settings()->setDownloadsPath(QStringLiteral("/tmp/") + longText());
         auto *controller = new SettingsController(state.settings(), state.cache(), state.library(), &owner);
         auto *row = new ProviderRow(state.settings(), state.registry(), state.settings()->providers().first().id,
                                     &owner);
         row->appeared();
         row->results()->setResults({MirrorHealth{QStringLiteral("https://127.0.0.1/") + longText(), false,
                                                  std::nullopt, false, longText()}});
         // Filled from the stored providers, so it gets the same long name and mirrors as the row.
         auto *list = new ProviderConfigListModel(&owner);
         list->setProviders(state.settings()->providers());
         return {{controller, row, list}, {}};
     }},
};

TEST_F(ShownTextsTest, EveryTextQmlReadsIsCut)
{
    // One pass per case; a failure names the case through the trace.
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh application per case, so each finds only its own texts;
        // what a case makes goes before the application.
        AppState state(VideoPlayerManager::Output::Headless, nullptr);
        QObject owner;
        // A fresh Sweep per case, so neither m_seen nor findings carry over to the next case.
        Sweep sweep;
        QStringList found;
        const Shown shown = c.make(state, owner);
        // Each call overwrites found, but the Sweep keeps adding to one list, so after the last
        // call found holds every finding of the case. An object reachable from two returned
        // objects is read once.
        for (QObject *object : shown.objects)
            found = sweep.overlong(object);
        for (const QVariant &value : shown.values)
            found = sweep.overlongValue(QStringLiteral("value"), value);
        // On failure every overlong label is printed with its length, one per line.
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    }
}

// The sweep itself finds an uncut text, in a property and in a role.
TEST(ShownTextsSweepTest, FindsAnUncutText)
{
    // QStringListModel has no string properties of its own, so every finding comes from its roles.
    QStringListModel model({longText()});
    EXPECT_EQ(Sweep().overlong(&model).size(), 2); // display and edit
    // A one-item list gives one finding, labelled "text".
    EXPECT_EQ(Sweep().overlongValue(QStringLiteral("text"), QStringList{longText()}).size(), 1);
}

} // namespace
