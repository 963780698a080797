#!/bin/sh
# Installs Zorvane for the current user into ~/.local: the program into
# ~/.local/bin, where its settings file beside it (zorvane.ini) is the user's
# to write, and a menu entry that starts it by that path, so the menu works
# even when ~/.local/bin is not on the desktop session's PATH.
#   scripts/install.sh               installs what is missing, builds build/
#                                    (as scripts/setup.sh release) and installs it
#   scripts/install.sh BUILD_FOLDER  installs that build only
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# Under sudo HOME is root's, and the program would land in root's menu.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
    echo "Run scripts/install.sh as yourself, not through sudo; it asks sudo for the packages it needs." >&2
    exit 1
fi

if [ $# -eq 0 ]; then
    "$ROOT/scripts/setup.sh" release
    BUILD="$ROOT/build"
else
    BUILD=$1
fi

PREFIX="$HOME/.local"
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
if ! cmake --install "$BUILD" --prefix "$PREFIX" >"$LOG" 2>&1; then
    cat "$LOG" >&2
    exit 1
fi
echo "Installed $PREFIX/bin/zorvane with its menu entry; its settings are kept in $PREFIX/bin/zorvane.ini."
