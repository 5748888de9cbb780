#pragma once

namespace varmel::SelfTests {

// The "--selftest" run: the built-in checks against loopback stubs and a
// loopback seeding peer, one line per check and a summary on standard
// output, then the process ends with 0 when every check passed, else 1. No
// window, no display: it runs on a QCoreApplication, on a temporary home
// (settings, history and caches of the user are never touched) and with the
// public trackers off, so nothing leaves this computer.
[[noreturn]] void runAndExit(int argc, char **argv);

// Whether the arguments ask for the self-test: one exactly "--selftest".
bool requested(int argc, char **argv);

} // namespace varmel::SelfTests
