#!/usr/bin/env bash
# The real program end to end under a private X server, with real input:
# Settings, the cache limit stepped up once (stored at once), the program
# quit and started again; showing Settings then writes nothing, and the next
# step counts from the stored value, so it was read back.
#
#   settings_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../../support/program_under_xvfb.sh"
# Nothing reaches the real catalogue.
export VARMEL_CATALOGUE_ROOT=http://127.0.0.1:9
start_x
start_program

defaults=$XDG_CONFIG_HOME/VarmelApp/VarmelApp.json
# The stored cache limit, or "none".
stored_limit() {
    /usr/bin/python3 - "$defaults" <<'PY'
import json, sys
try:
    print(json.load(open(sys.argv[1])).get("cacheLimitMB", "none"))
except (OSError, ValueError):
    print("none")
PY
}
# The cache limit stepper's "+" at 980x640, with the default providers.
step_up() { click 928 538; }
quit_program() {
    # The window goes on the key's press, before its release: release the
    # keys at the server too, or the next window gets Ctrl+Q repeated.
    key ctrl+q 2>/dev/null || true
    xdotool keyup ctrl+q 2>/dev/null || true
    # Bounds a hang only: the sanitizer build checks for leaks as it ends.
    wait_for 60 eval '! kill -0 "$program" 2>/dev/null' || fail "the program did not quit"
}

section 6
sleep 1
[ "$(stored_limit)" = none ] || fail "showing Settings stored a cache limit: $(stored_limit)"
step_up
wait_for 5 eval '[ "$(stored_limit)" = 1152 ]' || fail "the cache limit stored is $(stored_limit), not 1152"
shoot settings-cache-limit
quit_program

start_program
before=$(sha256sum "$defaults")
section 6
sleep 1
[ "$(sha256sum "$defaults")" = "$before" ] || fail "showing Settings rewrote the settings file"
shoot settings-cache-limit-restored
step_up
wait_for 5 eval '[ "$(stored_limit)" = 1280 ]' \
    || fail "after a restart one step stored $(stored_limit), not 1280: the limit was not read back"
quit_program
echo "PASS: the cache limit set in Settings survived a restart"
