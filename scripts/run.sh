#!/bin/sh
# Installs what is missing, builds Zorvane and starts it.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" release
exec "$ROOT/build/src/app/zorvane"
