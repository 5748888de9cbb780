#include "shell/application.h"

#include "playback/file_filters.h"
#include "playback/playback_coordinator.h"
#include "playback/video_player_manager.h"
#include "shell/app_state.h"
#include "shell/play_trace.h"
#include "shell/qml_network.h"
#include "shell/quit_signals.h"
#include "screens/settings/folder_browser.h"
#include "shell/single_instance.h"
#include "storage/cache_manager.h"
#include "storage/net.h"
#include "storage/settings_store.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <clocale>

namespace varmel::shell {

namespace {

const QUrl kMainQml(QStringLiteral("qrc:/Varmel/Shell/Main.qml"));

void raise(QQmlApplicationEngine &engine)
{
    for (QObject *root : engine.rootObjects()) {
        if (auto *window = qobject_cast<QQuickWindow *>(root)) {
            if (window->visibility() == QWindow::Minimized)
                window->showNormal();
            window->raise();
            window->requestActivate();
        }
    }
}

} // namespace

int runApplication(int argc, char *argv[])
{
    // The video surface renders through OpenGL; this must precede the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varmel"));
    // libmpv parses numbers with the C locale; Qt has just set the user's.
    std::setlocale(LC_NUMERIC, "C");

    // Opened links and files arrive as arguments; a running window takes them.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultPlace());
    if (instance.forward(arguments))
        return 0;
    // From here on a quit signal ends the program as closing its window
    // does (watch position saved, engine stopped, socket removed).
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, [] { QCoreApplication::quit(); });
    if (!instance.listen())
        qWarning("Varmel: cannot listen on %s; links opened later start another window",
                 qPrintable(instance.listenFailure()));

    // Tests and the screenshot script point the catalogue at a local stub.
    const QUrl catalogueRoot(qEnvironmentVariable("VARMEL_CATALOGUE_ROOT"));
    if (catalogueRoot.isValid() && (catalogueRoot.scheme() == QLatin1String("http")
                                    || catalogueRoot.scheme() == QLatin1String("https")))
        setCatalogueRootOverride(catalogueRoot.toString(QUrl::StripTrailingSlash));

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The theme that gives FolderDialog the desktop's chooser gives FileDialog its own too.
    FileFilters::setDesktopChoosers(desktopFolderChooser());
    AppState state(nullptr);

    // The posters' caches live in the program's URL cache folder and count
    // towards the cache limit as they grow.
    CacheManager *cache = state.cache();
    QmlNetworkFactory network(cache->urlCache() ? cache->urlCache()->cacheDirectory() : QDir::tempPath(),
                              [cache] { cache->noteCacheGrowth(); });
    QObject::connect(state.settings(), &SettingsStore::cachePathChanged, &state,
                     [&network, cache] { network.setUrlCacheFolder(cache->urlCacheFolder()); });
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&network);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(kMainQml);
    if (engine.rootObjects().isEmpty())
        return 1;

    // The window benchmark's time line, when it asks for one.
    QQuickWindow *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    const std::unique_ptr<PlayTrace> trace = PlayTrace::fromEnvironment(state.playback(), window);
    // libmpv and its few hundred libraries load once the window has drawn
    // itself, on a worker thread: the first frame never waits for them.
    if (window)
        QObject::connect(window, &QQuickWindow::frameSwapped, state.playback()->player(),
                         &VideoPlayerManager::startInBackground,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));

    QObject::connect(&instance, &SingleInstance::argumentsReceived, &state, [&](const QStringList &forwarded) {
        raise(engine);
        state.openArguments(forwarded);
    });
    // Quitting stops playback and the engine while the window still exists,
    // so every thread has ended before the objects go.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, &AppState::shutdown);
    state.openArguments(arguments);
    return app.exec();
}

} // namespace varmel::shell
