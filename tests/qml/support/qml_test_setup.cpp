#include "support/qml_test_setup.h"
#include "support/temporary_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QRegularExpression>

#include <cstdlib>
#include <vector>

namespace varmel::qmltest {

namespace {

std::vector<Install> &installers()
{
    static std::vector<Install> all;
    return all;
}

QList<QRegularExpression> &expectedWarnings()
{
    static QList<QRegularExpression> all;
    return all;
}

// Consumes the first expected warning `text` matches.
bool wasExpected(const QString &text)
{
    QList<QRegularExpression> &expected = expectedWarnings();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i].match(text).hasMatch()) {
            expected.removeAt(i);
            return true;
        }
    }
    return false;
}

void setDefault(const char *var, const char *value)
{
    if (qEnvironmentVariableIsEmpty(var))
        ::setenv(var, value, 1);
}

} // namespace

void expectEngineWarning(const QString &pattern)
{
    expectedWarnings().append(QRegularExpression(pattern));
}

Installer::Installer(Install install)
{
    installers().push_back(install);
}

// Runs before the application object exists, so every path Qt derives from
// the environment already points into the throw-away home.
Setup::Setup()
    : m_home(QDir::tempPath() + QStringLiteral("/varmel-qmltest-XXXXXX"))
{
    if (!m_home.isValid())
        qFatal("cannot create a temporary home");
    test::useTemporaryHome(m_home.path());
    // Qt warns about a runtime folder that others may read.
    const QString runtime = m_home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QT_QUICK_CONTROLS_STYLE", "Basic");
}

Setup::~Setup() = default;

void Setup::applicationAvailable()
{
    QCoreApplication::setOrganizationName(QStringLiteral("VarmelApp"));
    QCoreApplication::setApplicationName(QStringLiteral("VarmelApp"));
}

void Setup::qmlEngineAvailable(QQmlEngine *engine)
{
    // The modules are static plugins whose files live in the resources.
    engine->addImportPath(QStringLiteral("qrc:/"));
    // QtTest replaces any message handler we could install, so warnings are
    // counted at their source; failOnWarning in each TestCase catches those
    // raised inside a test function by name.
    connect(engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            if (!wasExpected(error.toString()))
                m_warnings.append(error.toString());
        }
    });
    // What each TestCase hands failOnWarning in init(): every warning but one.
    // A screen that goes aborts its catalogue requests, and Qt 6.4's HTTP
    // reply, aborted while its connection is ending, can report a second
    // error and warns about itself (naming its private class): nothing of
    // this program is in it.
    engine->rootContext()->setContextProperty(
        QStringLiteral("failingWarnings"),
        QRegularExpression(QStringLiteral(
            "^(?!QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once\\.$)")));
    for (Install install : installers())
        install(engine);
}

// Every test file's window is gone by now, but Qt Quick still caches the
// pixmaps its images loaded, and the software scene graph (offscreen has no
// OpenGL) keeps a texture per cached pixmap until that pixmap goes, freeing
// it on the next frame it renders. Nothing renders after the last window:
// drop the cache and render one frame, so the run ends without them. The
// last test's items may still wait for their deferred deletion (a file
// dialog's tinted icons, whose textures Qt holds outside the cache): they
// go first, so that frame frees their textures too.
void Setup::releaseSceneGraphCaches()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QQuickWindow window;
    window.resize(1, 1);
    window.show();
    window.releaseResources();
    window.grabWindow();
}

void Setup::cleanupTestCase()
{
    releaseSceneGraphCaches();
    if (m_warnings.isEmpty())
        return;
    const QByteArray all = m_warnings.join(QLatin1Char('\n')).toUtf8();
    qFatal("%lld QML warning(s) during the run:\n%s", qlonglong(m_warnings.size()), all.constData());
}

} // namespace varmel::qmltest
