/*
 * Stands in for the catalogue service in QML tests by serving it from a local HTTP server. The
 * constructor points the app's catalogue root at that server, then installs a search handler and a
 * fallback that serves posters and item metadata. Tests call setAnswer to choose, per request
 * kind, whether searches return items, nothing, a 500 or no answer at all, and requestCount reads
 * the server's request log back by the same kinds. reset must run between tests: it clears those
 * choices, held connections, the request log and the library. A namespace-scope installer
 * registers the bench for QML under "CatalogueTest", and the destructor removes the root override.
 */
#include "catalogue_bench.h"

#include "shell/app_state.h"
#include "storage/library_store.h"
#include "storage/net.h"
#include "storage/records.h"
#include "storage/settings_store.h"
#include "support/app_state_bench.h"
#include "support/qml_test_setup.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QUrlQuery>

using varmel::test::TestHttpServer;

namespace {

// no-store forbids HTTP caches from keeping the reply, so each request reaches the handler and
// sees the mode set at that moment.
TestHttpServer::Reply json(const QJsonObject &object)
{
    return TestHttpServer::bytesReply(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json")
        .addHeader("Cache-Control", "no-store");
}

// A 60×84 solid-colour PNG, encoded once in the constructor and served for every poster path.
QByteArray posterPng()
{
    QImage image(60, 84, QImage::Format_RGB32);
    image.fill(QColor(90, 60, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Which request this is, from its query: the Home shelves ask for 24 rows
// (featured within its collection), Discover and Search for 60.
QString requestKind(const TestHttpServer::Request &request)
{
    // For example, rows=24 with q holding "collection:" gives "featured", while rows=60 with plain
    // words gives "search".
    const QUrlQuery query(request.query);
    const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    // rows is compared as raw text; any other value, or none, counts as not a shelf.
    const bool shelf = query.queryItemValue(QStringLiteral("rows")) == QLatin1String("24");
    if (shelf)
        return q.contains(QLatin1String("collection:")) ? QStringLiteral("featured") : QStringLiteral("popular");
    return q.contains(QLatin1String("collection:")) ? QStringLiteral("collection") : QStringLiteral("search");
}

// The default size of -1 leaves "size" out; a given size is written as a string.
QJsonObject file(const QString &name, const QString &format, qint64 size = -1)
{
    QJsonObject object{{"name", name}, {"format", format}};
    if (size >= 0)
        object.insert("size", QString::number(size));
    return object;
}

// An item's metadata; its identifier says what kind of item it is:
// "restricted...", "otheronly...", "novideo...", "many..." (10 playable and
// 9 other video files), "gone..." (not found), "hold..." (never answered), anything else a licensed film with subtitles and a .torrent.
TestHttpServer::Reply metadata(const QString &id)
{
    QJsonObject meta{{"identifier", id},
                     {"title", QStringLiteral("Loaded ") + id},
                     {"year", "1950"},
                     {"creator", "Studio"},
                     {"description", "A film."},
                     {"subject", QJsonArray{"one", "two", "three", "four", "five", "six", "seven"}},
                     {"licenseurl", "https://creativecommons.org/publicdomain/mark/1.0/"}};
    QJsonArray files;
    // Prefixes are tested in this order and anything unmatched, such as "search0", falls to the
    // licensed film.
    if (id.startsWith(QLatin1String("restricted"))) {
        meta.insert("access-restricted-item", "true");
        files = {file(id + ".mp4", "h.264", 1000), file(id + ".mkv", "Matroska", 2000), file(id + ".srt", "SubRip")};
    } else if (id.startsWith(QLatin1String("otheronly"))) {
        meta.remove("licenseurl");
        files = {file(id + ".mkv", "Matroska", 2000), file(id + ".ogv", "Ogg Video")};
    } else if (id.startsWith(QLatin1String("novideo"))) {
        files = {file(id + ".srt", "SubRip"), file(id + "_archive.torrent", "Archive BitTorrent", 300)};
    } else if (id.startsWith(QLatin1String("many"))) {
        // The part names do not carry the identifier: part0.mp4 to part9.mp4 of 1000 to 1009
        // bytes, then nine .mkv and three 10-byte subtitles.
        for (int i = 0; i < 10; ++i)
            files.append(file(QStringLiteral("part%1.mp4").arg(i), "h.264", 1000 + i));
        for (int i = 0; i < 9; ++i)
            files.append(file(QStringLiteral("part%1.mkv").arg(i), "Matroska", 2000 + i));
        for (int i = 0; i < 3; ++i)
            files.append(file(QStringLiteral("part%1.srt").arg(i), "SubRip", 10));
    } else {
        // The .mkv has no size, so it is the one entry without a "size" field.
        files = {file(id + ".mp4", "h.264", 734003200), file(id + ".mkv", "Matroska"), file(id + ".en.srt", "SubRip", 52000),
                 file(id + ".de.srt", "SubRip", 51000), file(id + "_archive.torrent", "Archive BitTorrent", 21000)};
    }
    return json(QJsonObject{{"metadata", meta}, {"files", files}});
}

} // namespace

CatalogueBench::CatalogueBench(QObject *parent) : QObject(parent)
{
    varmel::setCatalogueRootOverride(m_server.baseUrl().toString(QUrl::StripTrailingSlash));
    m_server.setHandler(QStringLiteral("/advancedsearch.php"), [this](const TestHttpServer::Request &request) {
        const QString kind = requestKind(request);
        // A kind never given to setAnswer answers "items" with 3 rows.
        const QString mode = m_modes.value(kind, QStringLiteral("items"));
        if (mode == QLatin1String("fail"))
            return TestHttpServer::statusReply(500).addHeader("Cache-Control", "no-store");
        // A held request is left open until reset drops it.
        if (mode == QLatin1String("hold")) {
            TestHttpServer::Reply reply;
            reply.neverAnswer = true;
            return reply;
        }
        QJsonArray docs;
        // Any mode other than fail, hold or empty returns items. With the default count of 3 for
        // "popular", ids are popular0 to popular2 with years 1920 to 1922; i % 80 keeps years
        // within 1920 to 1999.
        const int count = mode == QLatin1String("empty") ? 0 : m_counts.value(kind, 3);
        for (int i = 0; i < count; ++i) {
            const QString id = kind + QString::number(i);
            docs.append(QJsonObject{{"identifier", id},
                                    {"title", QStringLiteral("Title of ") + id},
                                    {"year", "19" + QString::number(20 + i % 80)},
                                    {"creator", "Studio"},
                                    {"subject", QJsonArray{"silent film", kind + " topic"}}});
        }
        return json(QJsonObject{{"response", QJsonObject{{"docs", docs}}}});
    });
    const QByteArray png = posterPng();
    // The PNG is captured by value, so the handler owns its bytes.
    m_server.setFallback([png](const TestHttpServer::Request &request) {
        // Specific prefixes come first: "/services/img/missing" before "/services/img/", and
        // "/metadata/hold" and "/metadata/gone" before "/metadata/".
        if (request.path.startsWith(QLatin1String("/services/img/missing")))
            return TestHttpServer::statusReply(404);
        if (request.path.startsWith(QLatin1String("/services/img/")))
            return TestHttpServer::bytesReply(png, "image/png");
        if (request.path.startsWith(QLatin1String("/metadata/hold"))) {
            TestHttpServer::Reply reply;
            reply.neverAnswer = true;
            return reply;
        }
        if (request.path.startsWith(QLatin1String("/metadata/gone")))
            return TestHttpServer::statusReply(404).addHeader("Cache-Control", "no-store");
        if (request.path.startsWith(QLatin1String("/metadata/")))
            return metadata(request.path.section(QLatin1Char('/'), 2, 2));
        return TestHttpServer::statusReply(404);
    });
}

CatalogueBench::~CatalogueBench()
{
    varmel::setCatalogueRootOverride(QString());
}

// Mode and count are stored per kind and replace any earlier answer for it.
void CatalogueBench::setAnswer(const QString &kind, const QString &mode, int count)
{
    m_modes.insert(kind, mode);
    m_counts.insert(kind, count);
}

// Counts from the server's request log, so only searches since the last reset are seen.
int CatalogueBench::requestCount(const QString &kind) const
{
    int count = 0;
    for (const TestHttpServer::Request &request : m_server.requestsFor(QStringLiteral("/advancedsearch.php"))) {
        if (requestKind(request) == kind)
            ++count;
    }
    return count;
}

QVariant CatalogueBench::item(const QString &id, const QString &title) const
{
    varmel::MediaItem item;
    item.id = id;
    item.title = title;
    return QVariant::fromValue(item);
}

void CatalogueBench::addHistory(const QString &id, const QString &title, double position, double duration)
{
    varmel::HistoryEntry entry;
    // For id "film1" the key is "film1|film1.mp4", the same id plus its file name.
    entry.key = id + QStringLiteral("|") + id + QStringLiteral(".mp4");
    entry.itemID = id;
    entry.title = title;
    entry.source = m_server.url(QStringLiteral("/download/") + id + QStringLiteral("/") + id + QStringLiteral(".mp4")).toString();
    entry.lastPlayed = QDateTime::currentDateTimeUtc();
    entry.position = position;
    entry.duration = duration;
    // The thumbnail points at the bench's image path, so the fallback serves the PNG for it.
    entry.thumbnail = m_server.url(QStringLiteral("/services/img/") + id).toString();
    varmel::AppState::instance()->library()->record(entry);
}

void CatalogueBench::expectWarning(const QString &pattern)
{
    varmel::qmltest::expectEngineWarning(pattern);
}

QUrl CatalogueBench::posterUrl(const QString &id) const
{
    return m_server.url(QStringLiteral("/services/img/") + id);
}

// Reads through a new SettingsStore and not through the app's settings object.
bool CatalogueBench::storedGridView() const
{
    return varmel::SettingsStore().gridView();
}

QString CatalogueBench::itemId(const QVariant &item) const
{
    return item.value<varmel::MediaItem>().id;
}

void CatalogueBench::reset()
{
    m_modes.clear();
    m_counts.clear();
    // Connections held by "hold" replies are dropped so they do not outlive the test.
    m_server.dropHeldConnections();
    m_server.clearRequests();
    auto *app = varmel::AppState::instance();
    app->library()->clear();
    // Grid view is switched back on so each test starts from it.
    app->settings()->setGridView(true);
}

namespace {

void install(QQmlEngine *)
{
    varmel::qmltest::installAppStateBench<CatalogueBench>("CatalogueTest");
}

// Built during static initialization and given install, which registers the bench under
// "CatalogueTest".
const varmel::qmltest::Installer installer{&install};

} // namespace
