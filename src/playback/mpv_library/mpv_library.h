#pragma once

// libmpv, opened when it is first needed rather than when the program
// starts. The mpv_* functions the program calls resolve through it on first
// use; they behave as libmpv's own once it is loaded, and as a libmpv that
// cannot create anything when it cannot be (mpv_create returns null).

#include <QString>

namespace varmel::MpvLibrary {

// The library's file: the soname of the client API the program is built
// against.
inline constexpr const char *kDefaultFileName = "libmpv.so.2";

// Loads the library and every function the program uses, once per process
// (any thread; a second caller waits for the first). True when all were
// found.
bool load();
// Whether a load has succeeded; never blocks.
bool isLoaded();
// Why the load failed; empty while it has not.
QString errorText();

// Tests: another file to open. Only before the first load.
void setFileName(const QString &fileName);

} // namespace varmel::MpvLibrary
