// Gives the shell's QML the one application model its singletons hand out,
// as the program does before it loads its window.

#include "shell/app_state.h"
#include "support/qml_test_setup.h"

namespace {

void installAppState(QQmlEngine *)
{
    static varmel::AppState *state = new varmel::AppState(nullptr);
    Q_UNUSED(state);
}

const varmel::qmltest::Installer installer{&installAppState};

} // namespace
