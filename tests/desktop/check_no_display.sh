#!/bin/sh
# Without a display the program says so in one line and exits non-zero.
#   check_no_display.sh <zorvane binary>
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1)
status=$?
lines=$(printf '%s\n' "$out" | wc -l)
if [ $status -eq 0 ] || [ "$lines" -ne 1 ] || ! printf '%s' "$out" | grep -q "no display"; then
    echo "expected one line about the missing display and a non-zero status;"
    echo "got status $status and:"
    printf '%s\n' "$out"
    exit 1
fi
echo "ok: $out"
