#!/bin/sh
# Installs what is missing, builds Zorvane and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test through CTest.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" test
cd "$ROOT/build-test"
ctest --output-on-failure --timeout 120 -j 2
