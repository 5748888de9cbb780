#pragma once

namespace varmel::shell {

// The program with its window: builds the application model and the QML
// scene and runs the event loop; returns the process's exit status. When
// another instance already runs, hands it the arguments and returns 0.
int runApplication(int argc, char *argv[]);

} // namespace varmel::shell
