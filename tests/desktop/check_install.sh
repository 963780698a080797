#!/bin/sh
# Installs the build as a package would and as scripts/install.sh does for
# one user, and checks the result: every file where desktops look for it, a
# desktop entry and a metainfo file their validators accept, and a program
# started by the menu entry's command line that keeps its settings beside
# itself across a restart and a reinstall.
#   check_install.sh <build folder>
set -u
BUILD=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d /tmp/zorvane-install.XXXXXX)
XVFB_PID=""
APP_PID=""
cleanup() {
    for p in $APP_PID $XVFB_PID; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

ENTRY=share/applications/zorvane.desktop
METAINFO=share/metainfo/io.github.zorvane.zorvane.metainfo.xml

# check_tree ROOT PROGRAM: the installed files under ROOT (a prefix, or
# DESTDIR with the prefix), and an entry whose Exec line is PROGRAM's
# installed path as the entry writes it.
check_tree() {
    for f in bin/zorvane $ENTRY share/icons/hicolor/scalable/apps/zorvane.svg $METAINFO; do
        [ -s "$1/$f" ] || fail "missing under $1: $f"
    done
    [ -x "$1/bin/zorvane" ] || fail "$1/bin/zorvane is not executable"
    for line in "Type=Application" "Name=Zorvane" "Icon=zorvane" "Exec=$2"; do
        grep -q -x -F "$line" "$1/$ENTRY" || fail "$1/$ENTRY lacks the line $line"
    done
    out=$(desktop-file-validate "$1/$ENTRY" 2>&1) || fail "desktop-file-validate: $out"
    out=$(appstreamcli validate --no-net "$1/$METAINFO" 2>&1) || fail "appstreamcli validate: $out"
    # The metainfo's launchable names the installed desktop entry.
    out=$(appstreamcli validate-tree --no-net "$1" 2>&1) || fail "appstreamcli validate-tree: $out"
}

# A prefix, and a staged install into DESTDIR whose entry names the final path.
cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$WORK/install.log")"
check_tree "$WORK/prefix" "$WORK/prefix/bin/zorvane"
DESTDIR="$WORK/stage" cmake --install "$BUILD" --prefix /usr >"$WORK/install.log" 2>&1 ||
    fail "cmake --install with DESTDIR: $(cat "$WORK/install.log")"
check_tree "$WORK/stage/usr" /usr/bin/zorvane

# The per-user install, into a home whose path needs quoting in Exec. Without
# SUDO_USER: install.sh refuses to run under sudo, and the home is a scratch one.
HOME_DIR="$WORK/home of user"
mkdir -p "$HOME_DIR"
HOME="$HOME_DIR" env -u SUDO_USER sh "$ROOT/scripts/install.sh" "$BUILD" >"$WORK/install.log" 2>&1 ||
    fail "install.sh: $(cat "$WORK/install.log")"
LOCAL="$HOME_DIR/.local"
check_tree "$LOCAL" "\"$LOCAL/bin/zorvane\""
INI="$LOCAL/bin/zorvane.ini"

# A settings file as an earlier run leaves it; a reinstall keeps it as it is.
printf '[Setting]\r\nDivideFNames=2\r\nSelectedSize=install check\r\n[SizeList]\r\n%s\r\n%s\r\n' \
    '240x320=240,320,10240' 'install check=200,300,12345' >"$INI"
cp "$INI" "$WORK/seed.ini"
HOME="$HOME_DIR" env -u SUDO_USER sh "$ROOT/scripts/install.sh" "$BUILD" >"$WORK/install.log" 2>&1 ||
    fail "install.sh again: $(cat "$WORK/install.log")"
cmp -s "$INI" "$WORK/seed.ini" || fail "a reinstall changed the settings file"

# The menu entry's command line, split as the desktop splits it.
exec_line=$(sed -n 's/^Exec=//p' "$LOCAL/$ENTRY")
eval "set -- $exec_line"
if [ "$#" -ne 1 ] || [ "$1" != "$LOCAL/bin/zorvane" ]; then
    fail "Exec gives [$*], not the installed program"
fi

if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    fail "Xvfb and xdotool are needed (scripts/setup.sh test installs them)"
    exit 1
fi
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 1 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
[ -s "$WORK/display" ] || { fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"; exit 1; }
DISPLAY=":$(cat "$WORK/display")"
export DISPLAY
unset WAYLAND_DISPLAY

# Each start reads the file beside the program: the dialog's OK, with the file
# emptied just before, writes back what the program holds. The second start
# reads what the first wrote.
for run in first second; do
    (cd / && PATH=/usr/bin:/bin QT_QPA_PLATFORM=xcb HOME="$HOME_DIR" exec "$@") >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    win=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$APP_PID" --name '^Zorvane$' | head -n 1)
    if [ -z "$win" ]; then
        fail "$run start: no window titled Zorvane; output: $(cat "$WORK/app.log")"
        break
    fi
    xdotool windowfocus --sync "$win" 2>/dev/null
    sleep 0.2
    xdotool key --delay 40 alt+o
    sleep 0.3
    xdotool key s
    dlg=$(timeout 10 xdotool search --sync --all --onlyvisible --pid "$APP_PID" --name '^設定$' | head -n 1)
    if [ -z "$dlg" ]; then
        fail "$run start: the settings dialog did not appear"
        break
    fi
    xdotool windowfocus --sync "$dlg" 2>/dev/null
    sleep 0.3
    : >"$INI"
    xdotool key Return
    for _ in $(seq 1 100); do
        [ -s "$INI" ] && break
        sleep 0.1
    done
    for line in "DivideFNames=2" "SelectedSize=install check" "install check=200,300,12345"; do
        tr -d '\r' <"$INI" | grep -q -x -F "$line" ||
            fail "$run start: the settings file lacks $line: $(iconv -f CP932 -t UTF-8 <"$INI" | tr '\r\n' ' |')"
    done
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
done

[ $status -eq 0 ] && echo "install ok: prefix, DESTDIR and per-user layouts; settings kept across a restart"
exit $status
