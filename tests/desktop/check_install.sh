#!/bin/sh
# Installs the build into a scratch prefix and checks that the program, its
# desktop entry and its icon land where desktops look for them.
#   check_install.sh <build folder>
set -eu
PREFIX=$(mktemp -d /tmp/zorvane-install.XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$1" --prefix "$PREFIX" >/dev/null
status=0
for f in bin/zorvane share/applications/zorvane.desktop share/icons/hicolor/scalable/apps/zorvane.svg; do
    if [ ! -s "$PREFIX/$f" ]; then
        echo "missing after install: $f"
        status=1
    fi
done
[ -x "$PREFIX/bin/zorvane" ] || { echo "bin/zorvane is not executable"; status=1; }
entry="$PREFIX/share/applications/zorvane.desktop"
for line in "Type=Application" "Exec=zorvane" "Icon=zorvane" "Name=Zorvane"; do
    grep -q -x -F "$line" "$entry" || { echo "desktop entry lacks $line"; status=1; }
done
[ $status -eq 0 ] && echo "install layout ok"
exit $status
