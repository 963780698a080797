#!/bin/sh
# Installs what is missing, builds Zorvane and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test through CTest; then runs
# each fuzz target (built with clang) for a fixed time.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" test
status=0
(cd "$ROOT/build-test" && ctest --output-on-failure --timeout 120 -j 2) || status=1
# 60 s each, both at once.
(cd "$ROOT/build-test-fuzz" && ctest --output-on-failure -j 2) || status=1
exit $status
