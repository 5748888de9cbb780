#include "screens_bench.h"

#include "engine/bencode.h"
#include "playback/stream_types.h"
#include "providers/shown_text.h"
#include "screens/torrent_search/torrent_search_controller.h"
#include "shell/app_state.h"
#include "storage/settings_store.h"
#include "support/app_state_bench.h"
#include "support/qml_test_setup.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QTcpServer>

using varmel::test::TestHttpServer;

namespace {

// Reads a named file whole from the source tree's tests/providers/data folder.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VARMEL_SOURCE_DIR "/tests/providers/data/") + QString::fromUtf8(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The delay of a slow reply in Slow's handler; a slow "first" query waits a fifth of it, 300 ms,
// so it returns well before a later one's 1500 ms.
constexpr int kSlowReplyMs = 1500;

} // namespace

// Each stub owns its own server, so every provider has its own port and request log; the name is
// what tests pass to useProviders and requestCount.
struct ScreensBench::Stub {
    QString name;
    varmel::ProviderKind kind;
    TestHttpServer server;
};

ScreensBench::ScreensBench(QObject *parent)
    : QObject(parent)
{
    // Stubs are held by unique_ptr, so the returned server pointer stays valid as the vector
    // grows; each call below uses it at once to set the stub's route.
    const auto add = [this](const QString &name, varmel::ProviderKind kind) {
        auto stub = std::make_unique<Stub>();
        stub->name = name;
        stub->kind = kind;
        m_stubs.push_back(std::move(stub));
        return &m_stubs.back()->server;
    };
    add(QStringLiteral("YTS"), varmel::ProviderKind::yts)
        ->setRoute(QStringLiteral("/api/v2/list_movies.json"),
                   TestHttpServer::bytesReply(fixture("yts_list_movies.json"), "application/json"));
    // An index named with markup: its name must show as it stands.
    add(QStringLiteral("<b>Bold</b>"), varmel::ProviderKind::yts)
        ->setRoute(QStringLiteral("/api/v2/list_movies.json"),
                   TestHttpServer::bytesReply(fixture("yts_list_movies.json"), "application/json"));
    add(QStringLiteral("Bay"), varmel::ProviderKind::apibay)
        ->setRoute(QStringLiteral("/q.php"), TestHttpServer::bytesReply(fixture("apibay_q.json"), "application/json"));
    add(QStringLiteral("Indexer"), varmel::ProviderKind::torznab)
        ->setRoute(QStringLiteral("/torznab"),
                   TestHttpServer::bytesReply(fixture("torznab_search.xml"), "application/rss+xml"));
    // Three releases of one film whose titles differ only towards their ends.
    const QByteArray releases = R"([
{"id":"1","name":"Fyrväktarens Dröm 1987 1080p BluRay x264 Svensk Text","info_hash":"1111111111111111111111111111111111111111","leechers":"1","seeders":"30","num_files":"1","size":"2000000000","username":"u","added":"1400000000","status":"member","category":"207","imdb":""},
{"id":"2","name":"Fyrväktarens Dröm 1987 720p WEB-DL AAC Svensk Text","info_hash":"2222222222222222222222222222222222222222","leechers":"1","seeders":"20","num_files":"1","size":"1000000000","username":"u","added":"1400000000","status":"member","category":"207","imdb":""},
{"id":"3","name":"Fyrväktarens Dröm 1987 2160p UHD Remux HEVC DTS-HD MA 5.1 Svensk Text-GRUPPEN","info_hash":"3333333333333333333333333333333333333333","leechers":"1","seeders":"10","num_files":"1","size":"9000000000","username":"u","added":"1400000000","status":"member","category":"207","imdb":""}
])";
    add(QStringLiteral("Long"), varmel::ProviderKind::apibay)
        ->setRoute(QStringLiteral("/q.php"), TestHttpServer::bytesReply(releases, "application/json"));
    // A mirror of Long's index: each release comes from both, so its row
    // names two sources.
    add(QStringLiteral("Nordic Mirror"), varmel::ProviderKind::apibay)
        ->setRoute(QStringLiteral("/q.php"), TestHttpServer::bytesReply(releases, "application/json"));
    // Blocked and Faulty also serve as the first two kinds of failing provider that
    // useProvidersAndFailing adds.
    add(QStringLiteral("Blocked"), varmel::ProviderKind::apibay)
        ->setRoute(QStringLiteral("/q.php"), TestHttpServer::bytesReply(fixture("challenge.html"), "text/html"));
    add(QStringLiteral("Faulty"), varmel::ProviderKind::torznab)
        ->setRoute(QStringLiteral("/torznab"),
                   TestHttpServer::bytesReply(fixture("torznab_error.xml"), "application/xml"));
    add(QStringLiteral("Limited"), varmel::ProviderKind::torznab)
        ->setRoute(QStringLiteral("/torznab"),
                   TestHttpServer::bytesReply(R"(<error code="500" description="Request limit reached"/>)",
                                              "application/xml"));
    // A handler rather than a fixed reply, so the body and delay depend on the query: "first"
    // picks the YTS list, anything else the self-test list, and "slow" adds a delay.
    add(QStringLiteral("Slow"), varmel::ProviderKind::yts)
        ->setHandler(QStringLiteral("/api/v2/list_movies.json"), [](const TestHttpServer::Request &request) {
            // "first" answers soon with one film, anything else later with
            // another, so a superseded first search would land mid-way.
            const bool first = request.query.contains(QLatin1String("first"));
            TestHttpServer::Reply reply = TestHttpServer::bytesReply(
                fixture(first ? "yts_list_movies.json" : "selftest_yts.json"), "application/json");
            if (request.query.contains(QLatin1String("slow")))
                reply.delayMs = first ? kSlowReplyMs / 5 : kSlowReplyMs;
            return reply;
        });

    auto *app = varmel::AppState::instance();
    // A magnet lookup is answered from m_magnetHandler and any other mime type with an empty
    // entry; opening a URL only records it in m_opened and reports success.
    app->handoff()->setHandlers({
        [this](QString mimeType) -> QCoro::Task<varmel::DesktopHandler> {
            co_return varmel::DesktopHandler{
                mimeType == QLatin1String("x-scheme-handler/magnet") ? m_magnetHandler : QString(), true};
        },
        [this](const QUrl &url) {
            // Stored fully encoded, so tests compare the percent-encoded form, not QUrl's display
            // form.
            m_opened.append(url.toString(QUrl::FullyEncoded));
            emit openedUrlsChanged();
            return true;
        },
        [](const QString &, const QUrl &) { return false; },
    });
}

ScreensBench::~ScreensBench() = default;

void ScreensBench::useProviders(const QStringList &names)
{
    useProvidersAndFailing(names, 0);
}

void ScreensBench::useProvidersAndFailing(const QStringList &names, int failing, const QStringList &after)
{
    QList<varmel::ProviderConfig> configs;
    // Torznab stubs are reached under their /torznab path, the JSON kinds at the server's root;
    // each config gets a fresh UUID on every call.
    const auto add = [&configs](const QString &name, const Stub &stub) {
        varmel::ProviderConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.kind = stub.kind;
        config.baseURL =
            stub.server.url(stub.kind == varmel::ProviderKind::torznab ? QStringLiteral("/torznab") : QString())
                .toString();
        config.enabled = true;
        configs.append(config);
    };
    // Unknown names give null and are skipped in the loops below, so a misspelt name just leaves
    // that provider out.
    const auto stubNamed = [this](const QString &name) -> const Stub * {
        for (const auto &stub : m_stubs) {
            if (stub->name == name)
                return stub.get();
        }
        return nullptr;
    };
    for (const QString &name : names) {
        if (const Stub *stub = stubNamed(name))
            add(name, *stub);
    }
    // The probe stops listening when it goes out of scope, leaving a port the system just handed
    // out with nothing on it; it is kept, so later calls reuse the same port.
    if (failing > 0 && m_closedPort == 0) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_closedPort = probe.serverPort();
    }
    for (int i = 0; i < failing; ++i) {
        const QString name = QStringLiteral("Down %1").arg(i + 1);
        // Failing providers cycle through three kinds: with failing = 4, Down 1 is Blocked, Down 2
        // Faulty, Down 3 the closed port and Down 4 Blocked again.
        switch (i % 3) {
        // The constructor always adds Blocked and Faulty, so these lookups find a stub.
        case 0: add(name, *stubNamed(QStringLiteral("Blocked"))); break;
        case 1: add(name, *stubNamed(QStringLiteral("Faulty"))); break;
        default: {
            varmel::ProviderConfig config;
            config.id = QUuid::createUuid();
            config.name = name;
            config.kind = varmel::ProviderKind::yts;
            config.baseURL = QStringLiteral("http://127.0.0.1:%1").arg(m_closedPort);
            config.enabled = true;
            configs.append(config);
        }
        }
    }
    // Named providers placed behind the failing ones, so a test can check what comes after the
    // failures.
    for (const QString &name : after) {
        if (const Stub *stub = stubNamed(name))
            add(name, *stub);
    }
    // Handed over in a single call, in the order built above: names, then failing, then after.
    varmel::AppState::instance()->settings()->setProviders(configs);
}

void ScreensBench::setMagnetHandler(const QString &desktopEntry)
{
    m_magnetHandler = desktopEntry;
}

void ScreensBench::setRowState(varmel::TorrentSearchController *controller, const QString &key,
                               const QString &kind, const QString &message)
{
    // Only the one key gets a state; an unrecognised kind leaves the hash empty, and that empty
    // hash is still passed on.
    QHash<QString, varmel::RowState> states;
    if (kind == QLatin1String("starting"))
        states.insert(key, varmel::RowState::makeStarting());
    else if (kind == QLatin1String("playing"))
        states.insert(key, varmel::RowState::makePlaying());
    else if (kind == QLatin1String("failed"))
        states.insert(key, varmel::RowState::makeFailed(message));
    controller->results()->setRowStates(states);
}

void ScreensBench::inspectTorrentFile(const QUrl &file)
{
    varmel::AppState::instance()->inspection()->inspectTorrentFile(file.toLocalFile());
}

QString ScreensBench::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

QStringList ScreensBench::clipboardFormats() const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    return mime ? mime->formats() : QStringList{};
}

void ScreensBench::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

int ScreensBench::shownTextChars()
{
    return int(varmel::ShownText::kMaxChars);
}

QUrl ScreensBench::writeTorrent(const QString &name, const QStringList &files)
{
    using varmel::Bencode;
    // files is read in pairs, a slash-separated path then its size: ["a/b.mkv", "100"] becomes one
    // file of length 100 with path ["a", "b.mkv"].
    Bencode::Dict info;
    info.insert_or_assign(QStringLiteral("name"), Bencode::fromBytes(name.toUtf8()));
    info.insert_or_assign(QStringLiteral("piece length"), Bencode::fromInt(16384));
    info.insert_or_assign(QStringLiteral("pieces"), Bencode::fromBytes(QByteArray(20, '\0')));
    Bencode::List list;
    // i + 1 < size stops before an unpaired last name, which is dropped.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2) {
        Bencode::Dict file;
        file.insert_or_assign(QStringLiteral("length"), Bencode::fromInt(files[i + 1].toLongLong()));
        Bencode::List path;
        for (const QString &part : files[i].split(QLatin1Char('/')))
            path.push_back(Bencode::fromBytes(part.toUtf8()));
        file.insert_or_assign(QStringLiteral("path"), Bencode::fromList(path));
        list.push_back(Bencode::fromDict(file));
    }
    info.insert_or_assign(QStringLiteral("files"), Bencode::fromList(list));
    Bencode::Dict root;
    root.insert_or_assign(QStringLiteral("announce"), Bencode::fromBytes(QByteArrayLiteral("http://127.0.0.1:1/announce")));
    root.insert_or_assign(QStringLiteral("info"), Bencode::fromDict(info));
    // A name longer than a file name may be is the torrent's, not the file's.
    const QString path = m_folder.filePath(name.left(100) + QStringLiteral(".torrent"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(Bencode::fromDict(root).encode());
    return QUrl::fromLocalFile(path);
}

QUrl ScreensBench::writeEmptyFile(const QString &name)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    // Opening with Truncate creates the file, or empties one already there; nothing is written.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return QUrl::fromLocalFile(path);
}

// The number of requests the named stub's server has received; 0 for a name no stub has.
int ScreensBench::requestCount(const QString &provider) const
{
    for (const auto &stub : m_stubs) {
        if (stub->name == provider)
            return int(stub->server.requests().size());
    }
    return 0;
}

namespace {

// Creates the AppState if none exists yet and registers this bench as Bench in the ScreensTest
// module.
void install(QQmlEngine *)
{
    varmel::qmltest::installAppStateBench<ScreensBench>("ScreensTest");
}

// Adds install to the shared list, from which Setup::qmlEngineAvailable calls it for each engine.
const varmel::qmltest::Installer installer{&install};

} // namespace
