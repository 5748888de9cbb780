// A program whose event loop hangs with the quit signals installed, as the
// window's does in a long layout: it says "ready" once the loop has started
// and then never returns to it. Only a quit signal ends it.

#include "shell/quit_signals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    varmel::QuitSignals quit;
    if (!quit.isInstalled())
        return 2;
    QObject::connect(&quit, &varmel::QuitSignals::received, &app, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, &app, [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    return app.exec();
}
