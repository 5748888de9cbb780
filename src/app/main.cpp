#include "selftest/self_tests.h"
#include "shell/application.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML modules are static libraries: name their plugins so the linker
// keeps them.
Q_IMPORT_QML_PLUGIN(Varmel_UiPlugin)
Q_IMPORT_QML_PLUGIN(Varmel_PlaybackPlugin)
Q_IMPORT_QML_PLUGIN(Varmel_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Varmel_ScreensPlugin)

int main(int argc, char *argv[])
{
    // Before any GUI object exists: the self-test runs without a display.
    if (varmel::SelfTests::requested(argc, argv))
        varmel::SelfTests::runAndExit(argc, argv);

    return varmel::shell::runApplication(argc, argv);
}
