#!/bin/sh
# Remakes the README's screenshots (docs/*.png): builds the test build, then
# runs the desktop scenarios on Xvfb with screenshots switched on (the
# window's pictures are placed through its accessibility tree).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" test
mkdir -p "$ROOT/docs"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
ZORVANE_SCREENSHOTS="$ROOT/docs" bash "$ROOT/tests/desktop/run_desktop_tests.sh" \
    "$ROOT/build-test/src/app/zorvane" "$ROOT/build-test/tests/desktop/zorvane_desktoptool" \
    "$ROOT/build-test/tests/desktop/zorvane_silentowner" \
    "$ROOT/build-test/tests/desktop/zorvane_accessiblelabels"
