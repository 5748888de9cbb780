// Gives the shell's QML the one application model its singletons hand out,
// as the program does before it loads its window, and a way for tests to
// raise the coordinator's zero-seeder question.

#include "playback/playback_coordinator.h"
#include "shell/app_state.h"
#include "storage/net.h"
#include "support/qml_test_setup.h"

#include <QQmlEngine>
#include <QUuid>

namespace {

varmel::AppState *appState()
{
    static varmel::AppState *state = [] {
        // The window's Home screen loads the catalogue as soon as it shows:
        // here it asks a closed port on 127.0.0.1 and shows its failure.
        varmel::setCatalogueRootOverride(QStringLiteral("http://127.0.0.1:9"));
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

    // Something playing, as far as the views can tell, without loading a file.
    Q_INVOKABLE void setNowPlaying(const QString &title)
    {
        if (title.isEmpty())
            appState()->playback()->setNowPlaying(std::nullopt);
        else
            appState()->playback()->setNowPlaying(varmel::NowPlaying{QStringLiteral("local|") + title, title, {}});
    }
};

void installAppState(QQmlEngine *)
{
    appState();
    static ShellFixture fixture;
    qmlRegisterSingletonInstance("Varmel.ShellTest", 1, 0, "ShellFixture", &fixture);
}

const varmel::qmltest::Installer installer{&installAppState};

} // namespace

#include "shell_setup.moc"
