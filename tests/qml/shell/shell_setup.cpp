// Gives the shell's QML the one application model its singletons hand out,
// as the program does before it loads its window, and a way for tests to
// raise the coordinator's zero-seeder question.

#include "playback/playback_coordinator.h"
#include "shell/app_state.h"
#include "storage/net.h"
#include "support/qml_test_setup.h"
#include "support/sample_torrent.h"
#include "support/test_http_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QUuid>

namespace {

varmel::AppState *appState()
{
    static varmel::AppState *state = [] {
        // The window's Home screen loads the catalogue as soon as it shows,
        // and the item sheet its item's files and poster: a stub on
        // 127.0.0.1 answers posters and fails everything else.
        static varmel::test::TestHttpServer catalogue;
        QImage poster(30, 42, QImage::Format_RGB32);
        poster.fill(Qt::darkBlue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        poster.save(&buffer, "PNG");
        catalogue.setFallback([png](const varmel::test::TestHttpServer::Request &request) {
            if (request.path.startsWith(QLatin1String("/services/img/")))
                return varmel::test::TestHttpServer::bytesReply(png, "image/png");
            return varmel::test::TestHttpServer::statusReply(404);
        });
        varmel::setCatalogueRootOverride(catalogue.baseUrl().toString(QUrl::StripTrailingSlash));
        // Shared by every test file's engine, and ended with the application
        // as the program ends it: its player's core is shut down, not left
        // running into the exit.
        qAddPostRoutine([] { delete varmel::AppState::instance(); });
        return new varmel::AppState(varmel::VideoPlayerManager::Output::Headless, nullptr);
    }();
    return state;
}

class ShellFixture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A result without peers, as a search would hand it to the coordinator.
    Q_INVOKABLE void raiseZeroSeedPrompt()
    {
        varmel::TorrentResult result;
        result.id = QStringLiteral("film");
        result.title = QStringLiteral("Film 1080p");
        result.seeders = 0;
        result.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        appState()->playback()->setZeroSeedPrompt(
            varmel::ZeroSeedPrompt{QUuid::createUuid(), result, QStringLiteral("1080p")});
    }

    // An empty file at `path` under the run's home, its folders made.
    Q_INVOKABLE QUrl writeEmptyFile(const QString &path) const { return writeFile(path, {}); }

    // A valid .torrent at `path` under the run's home, its folders made, of
    // one small file whose name, `name`, names the torrent.
    Q_INVOKABLE QUrl writeTorrent(const QString &path, const QString &name) const
    {
        return writeFile(path, varmel::test::sampleTorrentNamed(name));
    }

    // A catalogue item, as a screen hands it to the application.
    Q_INVOKABLE QVariant catalogueItem(const QString &id, const QString &title) const
    {
        varmel::MediaItem item;
        item.id = id;
        item.title = title;
        return QVariant::fromValue(item);
    }

    // Something playing, as far as the views can tell, without loading a file.
    Q_INVOKABLE void setNowPlaying(const QString &title)
    {
        if (title.isEmpty())
            appState()->playback()->setNowPlaying(std::nullopt);
        else
            appState()->playback()->setNowPlaying(varmel::NowPlaying{QStringLiteral("local|") + title, title, {}});
    }

private:
    static QUrl writeFile(const QString &path, const QByteArray &bytes)
    {
        const QString file = QDir::home().filePath(path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return {};
        return QUrl::fromLocalFile(file);
    }
};

void installAppState(QQmlEngine *)
{
    // Offscreen there is no OpenGL, so a shown player screen has no picture
    // to draw (the Xvfb tests check the picture).
    QLoggingCategory::setFilterRules(QStringLiteral("varmel.player.video.warning=false"));
    appState();
    static ShellFixture fixture;
    qmlRegisterSingletonInstance("Varmel.ShellTest", 1, 0, "ShellFixture", &fixture);
}

const varmel::qmltest::Installer installer{&installAppState};

} // namespace

#include "shell_setup.moc"
