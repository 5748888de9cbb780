#include "shell/application.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML modules are static libraries: name their plugins so the linker
// keeps them.
Q_IMPORT_QML_PLUGIN(Varmel_PlaybackPlugin)
Q_IMPORT_QML_PLUGIN(Varmel_ShellPlugin)

int main(int argc, char *argv[])
{
    return varmel::shell::runApplication(argc, argv);
}
