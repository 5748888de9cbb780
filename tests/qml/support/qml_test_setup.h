#pragma once

// The setup object of every QML test runner (see tests/qml/CMakeLists.txt).

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

class QQmlEngine;

namespace varmel::qmltest {

// Puts what a test's QML needs (types, singleton instances, fakes) into an
// engine. Each runs once per engine, before the engine loads its test file.
using Install = void (*)(QQmlEngine *engine);

// Registers an installer from a test's own source, at namespace scope:
//   static const varmel::qmltest::Installer installer{&installFakes};
struct Installer
{
    explicit Installer(Install install);
};

// Lets one engine warning matching `pattern` through without failing the
// run: a test that provokes a warning on purpose (an image that fails to
// load) announces it, and QtTest's ignoreWarning covers the test function.
void expectEngineWarning(const QString &pattern);

class Setup : public QObject
{
    Q_OBJECT
public:
    Setup();
    ~Setup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    void releaseSceneGraphCaches();

    QTemporaryDir m_home;
    QStringList m_warnings;
};

} // namespace varmel::qmltest
