#!/bin/bash
# Drives the built program on a private Xvfb server from outside, as a user
# would: keys and mouse through xdotool, the clipboard through xclip from
# another process. Results are read from window titles, written files and
# screenshots.
#   run_desktop_tests.sh <zorvane binary> <desktoptool binary> <silentowner binary>
#                        [<accessiblelabels binary>]
set -u

ZORVANE=$1
TOOL=$2
SILENT=$3
LABELS=${4:-}
WORK=$(mktemp -d /tmp/zorvane-desktop.XXXXXX)
APPDIR=$WORK/app
OUT=$WORK/out
mkdir -p "$APPDIR" "$OUT"
PIDS=()
FAILURES=0
APP_PID=""
MAINWIN=""

cleanup() {
    local p
    for p in "${PIDS[@]}"; do
        kill "$p" 2>/dev/null
    done
    for p in "${PIDS[@]}"; do
        wait "$p" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    FAILURES=$((FAILURES + 1))
}
pass() { echo "ok: $*"; }

# --- the X server -----------------------------------------------------------
# start_xvfb [WxH]: a server with one screen of that size (1280 x 1024 unless
# told), DISPLAY set to it.
start_xvfb() {
    # -displayfd: the server takes a free display itself and writes
    # its number once it accepts connections, so two runs on one machine
    # never pick the same display. -noreset: without it the server resets
    # whenever its last client leaves (xdpyinfo, a screenshot), and a
    # connection made during the reset fails.
    local displayfile=$WORK/xvfb.display
    : >"$displayfile"
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp -noreset \
        3>"$displayfile" >"$WORK/xvfb.log" 2>&1 &
    local pid=$!
    PIDS+=("$pid")
    local i n
    for i in $(seq 1 100); do
        # read succeeds only on a whole line: the number is complete.
        if read -r n <"$displayfile" && [ -n "$n" ]; then
            export DISPLAY=":$n"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "could not start Xvfb: $(cat "$WORK/xvfb.log")"
    return 1
}

# --- windows ------------------------------------------------------------------
# Visible windows of the program, one id a line.
app_windows() { xdotool search --onlyvisible --pid "$APP_PID" --name '.' 2>/dev/null; }

title() { xdotool getwindowname "$MAINWIN" 2>/dev/null; }

# wait_title TEXT [SECONDS]: waits up to SECONDS (10) for the main window's
# title.
wait_title() {
    local i
    for i in $(seq 1 $((${2:-10} * 10))); do
        [ "$(title)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# wait_other_window: prints the id of a visible window of the program other
# than the main window (a dialog or message box), waiting up to 10 s.
wait_other_window() { wait_other_window_for 10; }

# wait_other_window_for SECONDS: as wait_other_window, with another bound.
wait_other_window_for() {
    local i w
    for i in $(seq 1 $(($1 * 10))); do
        for w in $(app_windows); do
            if [ "$w" != "$MAINWIN" ]; then
                echo "$w"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# wait_no_other_window: waits until only the main window is visible.
wait_no_other_window() {
    local i w others
    for i in $(seq 1 100); do
        others=0
        for w in $(app_windows); do
            [ "$w" != "$MAINWIN" ] && others=1
        done
        [ $others -eq 0 ] && return 0
        sleep 0.1
    done
    return 1
}

window_names() {
    local w
    for w in $(app_windows); do
        printf '%s ' "[$(xdotool getwindowname "$w")]"
    done
}

keys() { xdotool key --delay 40 "$@"; }

# shot WINDOW NAME: with ZORVANE_SCREENSHOTS set to a folder, saves a
# picture of that window there as NAME.png (the README's screenshots).
shot() {
    [ -n "${ZORVANE_SCREENSHOTS:-}" ] || return 0
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    "$TOOL" screenshot "$ZORVANE_SCREENSHOTS/$2.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
}

focus_main() { xdotool windowfocus --sync "$MAINWIN" 2>/dev/null; sleep 0.2; }

# command_dialog KEYS: presses KEYS in the main window until the command's
# dialog is up: a shortcut typed while Qt has not yet taken the focus back
# from a box that just closed goes nowhere.
command_dialog() {
    local try
    for try in 1 2 3; do
        focus_main
        keys "$1"
        wait_other_window_for 5 >/dev/null && return 0
    done
    return 1
}

# drag_from X Y DX DY: a left-button drag from screen (X,Y) by (DX,DY) in ten
# steps, slow enough for the program to see each move.
drag_from() {
    local step
    xdotool mousemove "$1" "$2"
    sleep 0.2
    xdotool mousedown 1
    for step in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove $(($1 + step * $3 / 10)) $(($2 + step * $4 / 10))
        sleep 0.03
    done
    xdotool mouseup 1
}

start_app() {
    (cd "$APPDIR" && QT_QPA_PLATFORM=xcb exec ./zorvane) >>"$WORK/app.log" 2>&1 &
    APP_PID=$!
    PIDS+=("$APP_PID")
    local i w
    MAINWIN=""
    for i in $(seq 1 150); do
        for w in $(app_windows); do
            MAINWIN=$w
            break
        done
        [ -n "$MAINWIN" ] && break
        sleep 0.1
    done
    [ -n "$MAINWIN" ] || return 1
    focus_main
    return 0
}

# exit_app: chooses File > Exit and sets EXIT_STATUS.
exit_app() {
    # Keys typed while a closing box still holds Qt's focus go nowhere, so
    # the menu command is given again while the program keeps running.
    local i attempt
    for attempt in 1 2 3; do
        focus_main
        keys alt+f
        sleep 0.3
        keys x
        for i in $(seq 1 40); do
            kill -0 "$APP_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$APP_PID" 2>/dev/null || break
        keys Escape
    done
    if kill -0 "$APP_PID" 2>/dev/null; then
        EXIT_STATUS="still running"
        return
    fi
    wait "$APP_PID"
    EXIT_STATUS=$?
}

# exit_checked WHAT: exit_app, and the exit status must be 0; a failure names
# WHAT, as "the zoom scenario".
exit_checked() {
    exit_app
    [ "$EXIT_STATUS" = "0" ] && pass "exit status 0 after $1" ||
        fail "exit status $EXIT_STATUS after $1"
}


# file_dialog PATH: types PATH into the file dialog that the last command
# opened and confirms it.
file_dialog() {
    local dlg
    dlg=$(wait_other_window) || {
        echo "no file dialog appeared"
        return 1
    }
    xdotool windowfocus --sync "$dlg" 2>/dev/null
    sleep 0.3
    xdotool type --delay 10 "$1"
    keys Return
    # The dialog may still be mapped when the command's box comes up; wait
    # until it is gone, so the next window looked for is not the dialog.
    local i
    for i in $(seq 1 100); do
        app_windows | grep -q -x "$dlg" || return 0
        sleep 0.1
    done
    echo "file dialog did not close"
    return 1
}

# answer_box EXPECTED_TITLE: waits for a message box with that title and
# presses Enter on it.
answer_box() {
    local w name
    w=$(wait_other_window) || {
        echo "no box appeared; windows: $(window_names)"
        return 1
    }
    name=$(xdotool getwindowname "$w")
    xdotool windowfocus --sync "$w" 2>/dev/null
    sleep 0.2
    keys Return
    wait_no_other_window
    if [ "$name" != "$1" ]; then
        echo "box titled [$name], expected [$1]"
        return 1
    fi
    return 0
}

# open_settings: Options > Settings through the menu's access keys; prints
# the dialog's window id once it has the focus.
open_settings() {
    local dlg
    focus_main
    keys alt+o
    sleep 0.3
    keys s
    dlg=$(wait_other_window) || return 1
    xdotool windowfocus --sync "$dlg" 2>/dev/null
    sleep 0.3
    echo "$dlg"
}

ini_text() { iconv -f CP932 -t UTF-8 <"$APPDIR/zorvane.ini" 2>/dev/null | tr '\r\n' ' |'; }
# The file is written after the dialog has closed, so the window's going is
# no sign that it is there yet: wait a little for the text.
wait_ini_has() {
    for _ in $(seq 50); do
        [ -f "$APPDIR/zorvane.ini" ] && grep -q -F "$1" "$APPDIR/zorvane.ini" && return 0
        sleep 0.1
    done
    return 1
}

# wait_clipboard TARGET: waits up to 10 s until the clipboard offers TARGET.
wait_clipboard() {
    local i
    for i in $(seq 1 100); do
        xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -q -x -F "$1" && return 0
        sleep 0.1
    done
    return 1
}

# paste_png_from_xclip FILE: another process (xclip, pid in XCLIP) puts FILE
# on the clipboard as a PNG picture; then Ctrl+V in the main window.
paste_png_from_xclip() {
    xclip -selection clipboard -t image/png -quiet -i "$1" >/dev/null 2>&1 &
    XCLIP=$!
    PIDS+=("$XCLIP")
    wait_clipboard image/png || fail "xclip did not take the clipboard"
    sleep 0.5
    focus_main
    keys ctrl+v
}

# paste_checked PNG OK WHAT: pastes PNG through xclip; the window must take
# it as the pasted picture with no box up. OK is the pass text, WHAT names a
# failure (whose box, if any, is answered).
paste_checked() {
    paste_png_from_xclip "$1"
    if wait_title "Zorvane - [クリップボードより貼り付け]" && wait_no_other_window; then
        pass "$2"
    else
        fail "$3: title [$(title)], windows $(window_names)"
        answer_box Zorvane >/dev/null
    fi
    kill "$XCLIP" 2>/dev/null
}

# start_silent_owner [targets]: starts a program that takes the clipboard and
# never answers a request for it (as a hung or stopped one does), and waits
# until it owns the clipboard. With "targets" it lists image/png when asked
# for its types but never sends the picture.
start_silent_owner() {
    local out=$WORK/silent.$RANDOM i
    "$SILENT" "$@" >"$out" 2>&1 &
    PIDS+=("$!")
    SILENT_PIDS+=("$!")
    for i in $(seq 1 50); do
        grep -q -x ready "$out" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the silent owner did not take the clipboard: $(cat "$out")"
    return 1
}
SILENT_PIDS=()

stop_silent_owners() {
    local p
    for p in "${SILENT_PIDS[@]}"; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    SILENT_PIDS=()
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# answers_quickly WHAT: Ctrl+O in the main window must bring up the open
# dialog within 300 ms, which only a GUI thread that waits for nobody does;
# the dialog is closed again.
answers_quickly() {
    local start took w found=""
    focus_main
    start=$(now_ms)
    xdotool key ctrl+o
    while [ -z "$found" ] && [ $(($(now_ms) - start)) -le 300 ]; do
        for w in $(app_windows); do
            [ "$w" != "$MAINWIN" ] && found=$w
        done
    done
    took=$(($(now_ms) - start))
    if [ -n "$found" ]; then
        pass "$1: a dialog within $took ms"
    else
        fail "$1: no dialog within 300 ms"
        wait_other_window >/dev/null
    fi
    keys Escape
    wait_no_other_window || fail "$1: the dialog did not close"
}

# --- fixtures -------------------------------------------------------------------
"$TOOL" make-jpeg "$WORK/pic.jpg" 640 480 || { echo "could not make fixture"; exit 1; }
"$TOOL" make-png "$WORK/paste.png" 400 360 || exit 1
# 6000 x 6000: beyond Qt's default image-reader limit of 128 MB, far inside
# the program's own picture limit.
"$TOOL" make-flat-png "$WORK/large.png" 6000 6000 || exit 1
"$TOOL" make-noise-png "$WORK/noise.png" 1500 1500 || exit 1
printf 'this is not a picture\n' >"$WORK/notjpeg.jpg"
cp "$ZORVANE" "$APPDIR/zorvane"

start_xvfb || exit 1
unset WAYLAND_DISPLAY

# --- scenarios ------------------------------------------------------------------
if ! start_app; then
    echo "FAIL: the program showed no window; its output:"
    cat "$WORK/app.log"
    exit 1
fi

# Start: title and no settings file.
if wait_title "Zorvane"; then pass "start title"; else fail "start title is [$(title)]"; fi
if [ -e "$APPDIR/zorvane.ini" ]; then fail "a settings file was created at start"; else pass "no settings file at start"; fi

# Open a file that is not a JPEG: the application-titled error box, empty state.
keys ctrl+o
file_dialog "$WORK/notjpeg.jpg"
if msg=$(answer_box "Zorvane"); then pass "error box for a non-JPEG"; else fail "non-JPEG: $msg"; fi
if wait_title "Zorvane"; then pass "title after a failed open"; else fail "title after failed open is [$(title)]"; fi

# Open a real picture.
focus_main
keys ctrl+o
file_dialog "$WORK/pic.jpg"
if wait_title "Zorvane - [pic.jpg]"; then pass "open title"; else fail "open: title is [$(title)]; windows: $(window_names)"; fi

# Find the picture on screen through its marker and drag the frame by (100, 50).
sleep 0.5
"$TOOL" screenshot "$WORK/shot1.png"
if read -r mx my < <("$TOOL" find-marker "$WORK/shot1.png"); then
    # The marker's place in the picture (DesktopTool.cpp, kMarkerX/kMarkerY).
    px=$((mx - 500))
    py=$((my - 400))
    drag_from $((px + 120)) $((py + 160)) 100 50
    sleep 0.3
    pass "frame dragged (picture at screen $px,$py)"
else
    fail "the picture's marker was not found on the screen"
fi

# Save the selection.
command_dialog ctrl+s || fail "save: no save dialog"
file_dialog "$OUT/sel.jpg"
if msg=$(answer_box "情報"); then pass "save completion box"; else fail "save: $msg"; fi
if [ -f "$OUT/sel.jpg" ]; then
    size=$(stat -c %s "$OUT/sel.jpg")
    if [ "$size" -le 5783 ]; then pass "saved file is $size bytes"; else fail "saved file is $size bytes, cap 5783"; fi
    read -r dims < <("$TOOL" size "$OUT/sel.jpg")
    [ "$dims" = "240 320" ] && pass "saved size 240 x 320" || fail "saved picture is $dims"
    read -r lx ly err < <("$TOOL" locate "$OUT/sel.jpg" "$WORK/pic.jpg" 100 50 30)
    if [ "$lx $ly" = "100 50" ] && awk "BEGIN{exit !($err < 12)}"; then pass "saved pixels are the dragged rectangle (error $err)"; else fail "saved pixels match the source best at ($lx,$ly) with error $err, expected (100,50)"; fi
else
    fail "save wrote no file; files: $(ls "$OUT")"
fi

# Save divided in four, default naming mode.
command_dialog ctrl+d || fail "four-way save: no save dialog"
file_dialog "$OUT/wall.jpg"
if msg=$(answer_box "情報"); then pass "four-way save completion box"; else fail "four-way save: $msg"; fi
for q in "1-1-04 100 50" "2-1-04 220 50" "1-2-04 100 210" "2-2-04 220 210"; do
    set -- $q
    f="$OUT/wall_$1.jpg"
    if [ ! -f "$f" ]; then
        fail "missing $f; files: $(ls "$OUT")"
        continue
    fi
    read -r lx ly err < <("$TOOL" locate "$f" "$WORK/pic.jpg" "$2" "$3" 20)
    if [ "$lx $ly" = "$2 $3" ] && awk "BEGIN{exit !($err < 12)}"; then pass "wall_$1.jpg holds its quarter"; else fail "wall_$1.jpg matches ($lx,$ly), expected ($2,$3)"; fi
done
[ -e "$OUT/wall.jpg" ] && fail "the confirmed name itself was written"

# Only text on the clipboard: Paste is disabled, Ctrl+V does nothing.
printf 'only text' | xclip -selection clipboard -quiet >/dev/null 2>&1 &
XCLIP=$!
PIDS+=("$XCLIP")
wait_clipboard UTF8_STRING || fail "xclip did not take the clipboard"
sleep 0.5
focus_main
keys ctrl+v
sleep 1
if [ "$(title)" = "Zorvane - [pic.jpg]" ] && wait_no_other_window; then pass "text clipboard: paste disabled"; else fail "text clipboard: title [$(title)], windows $(window_names)"; fi
kill "$XCLIP" 2>/dev/null

# A picture on the clipboard from another process.
paste_png_from_xclip "$WORK/paste.png"
if wait_title "Zorvane - [クリップボードより貼り付け]"; then pass "paste title"; else fail "paste: title [$(title)], windows $(window_names)"; fi
kill "$XCLIP" 2>/dev/null

# Settings: choose the second definition and confirm.
second=$(printf 'J-SH53用QVGA(暫定)' | iconv -f UTF-8 -t CP932)
if dlg=$(open_settings); then
    # Click the second row of the list (the dialog has a fixed layout).
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    xdotool mousemove $((X + 100)) $((Y + 117)) click 1
    sleep 0.3
    shot "$dlg" settings-dialog
    keys Return
    wait_no_other_window || fail "settings dialog did not close"
    if wait_ini_has "SelectedSize=$second"; then
        pass "settings file holds the chosen definition"
    else
        fail "settings file: $(ini_text)"
    fi
else
    fail "settings dialog did not appear"
fi

exit_app
[ "$EXIT_STATUS" = "0" ] && pass "exit status 0" || fail "exit status $EXIT_STATUS; output: $(cat "$WORK/app.log")"

# Restart: the chosen definition is still selected, so confirming the dialog
# unchanged writes it again.
if start_app && wait_title "Zorvane"; then
    if dlg=$(open_settings); then
        : >"$APPDIR/zorvane.ini"
        keys Return
        wait_no_other_window
        if wait_ini_has "SelectedSize=$second"; then pass "selection survives a restart"; else fail "after restart: $(ini_text)"; fi
    else
        fail "settings dialog did not appear after restart"
    fi
    exit_app
    [ "$EXIT_STATUS" = "0" ] && pass "exit status 0 after restart" || fail "exit status $EXIT_STATUS after restart"
else
    fail "restart: no window titled Zorvane"
fi

# A clipboard owner that never answers. The window asks it only from a worker
# thread of its own, so it keeps answering at once: at start, after a
# clipboard change, and while Ctrl+V waits for a picture that never comes.
if start_silent_owner; then
    if start_app; then
        pass "window appears while the clipboard's owner does not answer"
        answers_quickly "at start with a silent owner"
        # A clipboard change: another silent owner takes over.
        if start_silent_owner; then
            answers_quickly "at a change to a silent owner"
        else
            fail "second silent owner"
        fi
        stop_silent_owners

        # A picture the owner sends in pieces (INCR), as xclip sends anything
        # over about a megabyte.
        paste_checked "$WORK/noise.png" "1500 x 1500 paste of a $(stat -c %s "$WORK/noise.png")-byte PNG" \
            "noise paste"

        # An owner that lists a picture and never sends it: Paste is enabled
        # by its list; Ctrl+V empties the window at once, the window keeps
        # answering, and after the time-out the program's error box says
        # the clipboard's data cannot be taken.
        if start_silent_owner targets; then
            sleep 0.5
            focus_main
            start=$(now_ms)
            keys ctrl+v
            if wait_title "Zorvane"; then pass "Ctrl+V from an owner that never sends: the window is emptied"; else fail "Ctrl+V from an owner that never sends: title [$(title)]"; fi
            answers_quickly "during Ctrl+V from an owner that never sends"
            if msg=$(answer_box "Zorvane"); then
                took=$(($(now_ms) - start))
                if [ $took -ge 4000 ]; then pass "the error box after the time-out ($took ms)"; else fail "the error box came after $took ms, before the time-out"; fi
            else
                fail "no error box after Ctrl+V from an owner that never sends: $msg"
            fi
            # Nothing on its way any more: the window is empty and answers.
            if [ "$(title)" = "Zorvane" ]; then pass "empty state after the failed paste"; else fail "after the failed paste: title [$(title)]"; fi
            answers_quickly "after the failed paste"
        else
            fail "silent owner listing image/png"
        fi
        stop_silent_owners

        # A picture beyond Qt's default reader limit is pasted like any other.
        paste_checked "$WORK/large.png" "6000 x 6000 paste" "6000 x 6000 paste"

        exit_checked "the clipboard scenarios"
    else
        fail "no window within 15 s while the clipboard's owner does not answer"
        kill "$APP_PID" 2>/dev/null
    fi
else
    fail "silent owner"
fi

# --- the quality readout, read as a screen reader reads it ----------------------
# A private session bus with the accessibility bus on it; the program's
# labels are then read from outside through their accessibility tree.
start_accessibility_bus() {
    local out i
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
    DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$out" | sed -n 1p)
    export DBUS_SESSION_BUS_ADDRESS
    PIDS+=("$(printf '%s\n' "$out" | sed -n 2p)")
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/atspi.log" 2>&1 &
    PIDS+=("$!")
    for i in $(seq 1 50); do
        "$LABELS" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# wait_label TEXT: waits up to 10 s until a label of the program reads TEXT.
wait_label() {
    local i
    for i in $(seq 1 100); do
        "$LABELS" 2>/dev/null | grep -q -x -F "$1" && return 0
        sleep 0.1
    done
    return 1
}

# labels_text: every label's text on one line, for failure messages.
labels_text() { "$LABELS" | tr '\n' '|'; }

# wait_readout PATTERN: waits up to 20 s for a readout line matching the
# extended regular expression PATTERN (a result, not the pending text) and
# prints it.
wait_readout() {
    local i line
    for i in $(seq 1 200); do
        line=$("$LABELS" 2>/dev/null | grep -E -m 1 "$1")
        if [ -n "$line" ]; then
            printf '%s\n' "$line"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# drag_frame_by DX DY: drags the frame of a 240 x 320 definition from inside
# it by (DX, DY), finding the opened pic.jpg on the screen by its marker.
drag_frame_by() {
    local mx my px py
    "$TOOL" screenshot "$WORK/readout-shot.png"
    read -r mx my < <("$TOOL" find-marker "$WORK/readout-shot.png") || return 1
    px=$((mx - 500))
    py=$((my - 400))
    drag_from $((px + 120)) $((py + 160)) "$1" "$2"
}

# save_crop_as FILE SOURCE X Y W H QUALITY WHAT: saves with Ctrl+S into FILE,
# answers the completion box, and succeeds when FILE is libjpeg's file of
# SOURCE's W x H rectangle at (X,Y) at QUALITY. A missing dialog or box is
# reported under WHAT.
save_crop_as() {
    local msg
    command_dialog ctrl+s || fail "$8: no save dialog"
    file_dialog "$1"
    msg=$(answer_box "情報") || fail "$8: Save: $msg"
    "$TOOL" encoded-at "$1" "$2" "$3" "$4" "$5" "$6" "$7" >/dev/null
}

# open_picture WHAT PATH [SECONDS]: opens PATH through Ctrl+O and the file
# dialog, then waits up to SECONDS (10) for the title that names it; a missing
# dialog is reported under WHAT, the title's failure left to the caller.
open_picture() {
    command_dialog ctrl+o || fail "$1: no open dialog"
    file_dialog "$2"
    wait_title "Zorvane - [$(basename "$2")]" "${3:-10}"
}

# use_ini SAVED TEXT: keeps the settings file, if there is one, in SAVED and
# writes TEXT (printf's escapes) in its place; restore_ini SAVED puts it back.
use_ini() {
    [ -f "$APPDIR/zorvane.ini" ] && cp "$APPDIR/zorvane.ini" "$1"
    printf '%b' "$2" >"$APPDIR/zorvane.ini"
}
restore_ini() {
    if [ -f "$1" ]; then cp "$1" "$APPDIR/zorvane.ini"; else rm -f "$APPDIR/zorvane.ini"; fi
}
# A 240 x 320 definition whose cap every quality fits, so Save writes 100.
ANY_QUALITY_INI='[Setting]\r\nSelectedSize=Z\r\n[SizeList]\r\nZ=240,320,1048576\r\n'

readout_scenario() {
    local saved_ini=$WORK/readout-saved.ini line quality bytes quarters qs q i ok f msg
    [ -n "$LABELS" ] || return 0
    use_ini "$saved_ini" '[Setting]\r\nSelectedSize=R\r\n[SizeList]\r\nR=240,320,5783\r\n'
    if ! start_accessibility_bus; then
        fail "readout: no accessibility bus: $(cat "$WORK/atspi.log")"
        return
    fi
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    if start_app; then
        open_picture readout "$WORK/pic.jpg" || fail "readout: open title [$(title)]"
        if wait_readout '^品質 [0-9]+ ・ ' >/dev/null; then pass "readout after opening"; else fail "readout after opening: labels $(labels_text)"; fi

        # Drag, and wait for the status panel: the readout is then pending or
        # shows the new place, never the old one.
        drag_frame_by 100 50 || fail "readout: the picture's marker was not found"
        wait_label "選択:(100,50)-(339,369)" || fail "readout: the frame did not reach (100,50)"
        line=$(wait_readout '^(品質 [0-9]+ ・ |どの品質でも )')
        quarters=$(wait_readout '^４分割 ([0-9]+|×)( ・ ([0-9]+|×)){3}$')
        quality=$(printf '%s\n' "$line" | sed -n 's/^品質 \([0-9]*\) ・ \([0-9,]*\) \/ 5,783 バイト$/\1/p')
        bytes=$(printf '%s\n' "$line" | sed -n 's/^品質 \([0-9]*\) ・ \([0-9,]*\) \/ 5,783 バイト$/\2/p' | tr -d ,)
        if [ -n "$quality" ] && [ -n "$bytes" ]; then
            pass "readout after the drag: $line"
        else
            fail "readout after the drag: [$line]"
        fi

        if save_crop_as "$OUT/readout.jpg" "$WORK/pic.jpg" 100 50 240 320 "$quality" readout &&
            [ "$(stat -c %s "$OUT/readout.jpg")" = "$bytes" ]; then
            pass "Save wrote the readout's $bytes bytes at quality $quality"
        else
            fail "Save and the readout differ: readout [$line], file $(stat -c %s "$OUT/readout.jpg" 2>/dev/null)"
        fi

        # The four-way save writes each quarter at the quality shown for it.
        command_dialog ctrl+d || fail "readout: no four-way save dialog"
        file_dialog "$OUT/rq.jpg"
        msg=$(answer_box "情報") || fail "readout: the four-way save: $msg"
        read -r -a qs < <(printf '%s\n' "$quarters" | sed 's/^４分割 //; s/ ・ / /g')
        i=0
        ok=0
        for f in "1-1-04 100 50" "2-1-04 220 50" "1-2-04 100 210" "2-2-04 220 210"; do
            set -- $f
            q=${qs[$i]:-none}
            if "$TOOL" encoded-at "$OUT/rq_$1.jpg" "$WORK/pic.jpg" "$2" "$3" 120 160 "$q" >/dev/null; then
                ok=$((ok + 1))
            else
                fail "rq_$1.jpg is not the quarter at the readout's quality $q ($quarters)"
            fi
            i=$((i + 1))
        done
        [ $ok -eq 4 ] && pass "the four-way save's files have the readout's qualities: $quarters"

        exit_checked "the readout scenario"
    else
        fail "readout: the program showed no window"
    fi
    unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON DBUS_SESSION_BUS_ADDRESS
    restore_ini "$saved_ini"
}
readout_scenario

# --- zoom on a large photo: one zoomed-out drag to the far corner, then keys --------
# zoom_frame_at NAME X Y WHAT LABEL_OK SAVE_OK SAVE_BAD: checks that status
# panel 1 (when it can be read) and the file Save writes into NAME.jpg both put
# the 240 x 320 frame of big.jpg at (X,Y); the texts name the step in the log.
# Only for zoom_scenario, whose labels says whether the panel can be read.
zoom_frame_at() {
    local file=$OUT/$1.jpg x=$2 y=$3
    if [ $labels -eq 1 ]; then
        wait_label "選択:($x,$y)-($((x + 239)),$((y + 319)))" && pass "$4: $5" ||
            fail "$4: labels $(labels_text)"
    fi
    if save_crop_as "$file" "$WORK/big.jpg" "$x" "$y" 240 320 100 "$4"; then
        pass "$6"
    else
        fail "$4: $7 ($("$TOOL" locate "$file" "$WORK/big.jpg" "$x" "$y" 40))"
    fi
}

zoom_scenario() {
    local saved_ini=$WORK/zoom-saved.ini labels=0 mx my px py
    use_ini "$saved_ini" "$ANY_QUALITY_INI"
    "$TOOL" make-jpeg "$WORK/big.jpg" 6000 4000 || { fail "zoom: could not make the picture"; return; }
    # Status panel 1 is read through the accessibility tree where it can be.
    if [ -n "$LABELS" ] && start_accessibility_bus; then
        labels=1
        export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    fi
    if ! start_app; then
        fail "zoom: the program showed no window"
        return
    fi
    open_picture zoom "$WORK/big.jpg" 30 || fail "zoom: open title [$(title)]"
    sleep 0.5
    # At 1:1 the picture's marker shows where the paint box lies on the
    # screen; zoomed out, the picture stays at that corner of the view.
    "$TOOL" screenshot "$WORK/zoom-shot.png"
    if ! read -r mx my < <("$TOOL" find-marker "$WORK/zoom-shot.png"); then
        fail "zoom: the picture's marker was not found on the screen"
        exit_app
        return
    fi
    px=$((mx - 500))
    py=$((my - 400))
    # Six notches down with Ctrl (2/3, 1/2, 1/3, 1/4, 1/6, 1/8): the 6000 x
    # 4000 picture in 750 x 500 pixels, as tall as the view, the 240 x 320
    # frame in 30 x 40 at the top-left.
    xdotool mousemove $((px + 200)) $((py + 150))
    sleep 0.2
    xdotool keydown ctrl click --repeat 6 --delay 200 5 keyup ctrl
    sleep 0.5
    # One drag from the frame's middle to well past the picture's far corner.
    drag_from $((px + 15)) $((py + 20)) 900 600
    sleep 0.3
    zoom_frame_at corner 5760 3680 "zoomed-out drag" "status panel at the far corner" \
        "zoomed-out drag to the far corner: Save wrote libjpeg's file of that corner" \
        "the saved file is not the far corner's"

    # Arrow keys: 3 left, 2 x 10 up.
    focus_main
    keys Left Left Left shift+Up shift+Up
    sleep 0.3
    zoom_frame_at keys 5757 3660 "arrow keys" "status panel moved by (-3,-20)" \
        "arrow keys moved the frame by (-3,-20): the saved file agrees" \
        "the saved file is not at (5757,3660)"

    exit_checked "the zoom scenario"
    unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
    restore_ini "$saved_ini"
}
zoom_scenario

# --- a 6000 x 4000 photograph: the fit, the double-click, the next picture ----------
# A camera photograph (3:2, from the test packages scripts/setup.sh installs).
PHOTO_SOURCE=/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg

# view_path: the view's path in the accessibility tree: the parent of the box
# that shows the zoom level ("21%"), which is up whenever the view is not at 1:1.
view_path() {
    "$LABELS" extents 2>/dev/null |
        awk '$2 == "label" && $7 ~ /^[0-9.]+%$/ { sub(/\.[0-9]+$/, "", $1); print $1; exit }'
}

# extents_at PATH: X Y W H on the screen of the object at PATH.
extents_at() { "$LABELS" extents 2>/dev/null | awk -v p="$1" '$1 == p { print $3, $4, $5, $6; exit }'; }

# frame_label X Y: status panel 1's text for the 240 x 320 frame at (X,Y).
frame_label() { echo "選択:($1,$2)-($(($1 + 239)),$(($2 + 319)))"; }

# double_click_at X Y: a left-button double-click at screen (X,Y).
double_click_at() {
    xdotool mousemove "$1" "$2"
    sleep 0.2
    xdotool click --repeat 2 --delay 80 1
}

# picture_double_click FX FY: a double-click at (FX, FY) thousandths of
# the picture shown in the view whose accessibility path is in VIEW.
picture_double_click() {
    local px py pw ph
    read -r px py pw ph < <(extents_at "$VIEW.0.0")
    double_click_at $((px + pw * $1 / 1000)) $((py + ph * $2 / 1000))
    sleep 0.3
}

# fit_view: Ctrl+9, then sets VIEW once the zoom level box is up.
fit_view() {
    local i
    focus_main
    keys ctrl+9
    VIEW=""
    for i in $(seq 1 50); do
        VIEW=$(view_path)
        [ -n "$VIEW" ] && return 0
        sleep 0.1
    done
    return 1
}

fit_scenario() {
    local saved_ini=$WORK/fit-saved.ini i vx vy vw vh px py pw ph mx my mw mh
    local num den wx wy x y fx fy sx sy inside
    [ -n "$LABELS" ] || return 0
    if [ ! -f "$PHOTO_SOURCE" ]; then
        fail "fit: no photograph at $PHOTO_SOURCE (scripts/setup.sh test installs it)"
        return
    fi
    use_ini "$saved_ini" "$ANY_QUALITY_INI"
    # The photograph scaled to 6000 x 4000 with a 60-pixel marker band round
    # it: the band's extent on a screenshot is where the whole picture lies.
    "$TOOL" make-photo "$WORK/photo.jpg" "$PHOTO_SOURCE" 6000 4000 60 ||
        { fail "fit: could not make the picture"; return; }
    if ! start_accessibility_bus; then
        fail "fit: no accessibility bus: $(cat "$WORK/atspi.log")"
        return
    fi
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    if ! start_app; then
        fail "fit: the program showed no window"
        return
    fi
    # The whole screen, as a maximised window has it.
    xdotool windowsize "$MAINWIN" 1280 1024
    sleep 0.3
    open_picture fit "$WORK/photo.jpg" 30 || fail "fit: open title [$(title)]"

    # (a) Ctrl+9: the picture spans the view from one edge to the opposite
    # one and lies inside it along the other axis, centred. The view's place
    # comes from the accessibility tree, the picture's from the screen.
    sleep 0.5
    if ! fit_view; then
        fail "fit: no zoom level on the view after Ctrl+9: $(labels_text)"
        exit_app
        return
    fi
    read -r vx vy vw vh < <(extents_at "$VIEW")
    read -r px py pw ph < <(extents_at "$VIEW.0.0")
    sleep 1
    "$TOOL" screenshot "$WORK/fit-shot.png"
    read -r mx my mw mh < <("$TOOL" marker-box "$WORK/fit-shot.png")
    # Centred: the two gaps along the free axis differ by at most a pixel.
    if [ "$mx $mw" = "$vx $vw" ] && [ "$my" -ge "$vy" ] && [ $((my + mh)) -le $((vy + vh)) ] &&
        [ $(((my - vy) - (vy + vh - my - mh))) -ge -2 ] && [ $(((my - vy) - (vy + vh - my - mh))) -le 2 ]; then
        num=$vw
        den=6000
    elif [ "$my $mh" = "$vy $vh" ] && [ "$mx" -ge "$vx" ] && [ $((mx + mw)) -le $((vx + vw)) ] &&
        [ $(((mx - vx) - (vx + vw - mx - mw))) -ge -2 ] && [ $(((mx - vx) - (vx + vw - mx - mw))) -le 2 ]; then
        num=$vh
        den=4000
    fi
    if [ -n "${num:-}" ]; then
        pass "Ctrl+9: the picture ($mx,$my ${mw}x$mh on the screen) fills the view ($vx,$vy ${vw}x$vh) edge to edge, centred"
    else
        fail "Ctrl+9: the picture lies at $mx,$my ${mw}x$mh, the view at $vx,$vy ${vw}x$vh"
        exit_app
        return
    fi

    # (c) A double-click at a point of the picture: at the fit scale
    # num / den the pixel under the pointer is (w * den / num) rounded down,
    # and the frame comes to be centred on it.
    wx=$((pw * 3 / 10))
    wy=$((ph * 6 / 10))
    x=$((wx * den / num))
    y=$((wy * den / num))
    fx=$((x - 120))
    fy=$((y - 160))
    double_click_at $((px + wx)) $((py + wy))
    wait_label "$(frame_label $fx $fy)" && pass "double-click at picture ($x,$y): status panel $(frame_label $fx $fy)" ||
        fail "double-click at picture ($x,$y): labels $(labels_text)"
    if save_crop_as "$OUT/centred.jpg" "$WORK/photo.jpg" $fx $fy 240 320 100 "double-click"; then
        pass "double-click then Save: libjpeg's file of the rectangle centred at ($x,$y)"
    else
        fail "double-click then Save: not the file of ($fx,$fy) ($("$TOOL" locate "$OUT/centred.jpg" "$WORK/photo.jpg" $fx $fy 40))"
    fi

    # (b) A double-click at the bottom right corner takes the frame there; the
    # next picture, smaller, opens at 1:1 with the frame inside it and in view.
    focus_main
    double_click_at $((px + pw - 2)) $((py + ph - 2))
    wait_label "$(frame_label 5760 3680)" || fail "fit: the double-click at the corner: labels $(labels_text)"
    open_picture "fit, second picture" "$PHOTO_SOURCE" || fail "fit: second open title [$(title)]"
    fx=$((4272 - 240))
    fy=$((2848 - 320))
    wait_label "$(frame_label $fx $fy)" || fail "fit: after the second open: labels $(labels_text)"
    inside=0
    for i in $(seq 1 30); do
        read -r vx vy vw vh < <(extents_at "$VIEW")
        read -r px py pw ph < <(extents_at "$VIEW.0.0")
        sx=$((px + fx))
        sy=$((py + fy))
        if [ "$pw $ph" = "4272 2848" ] && [ $sx -ge $vx ] && [ $sy -ge $vy ] &&
            [ $((sx + 240)) -le $((vx + vw)) ] && [ $((sy + 320)) -le $((vy + vh)) ]; then
            inside=1
            break
        fi
        sleep 0.1
    done
    if [ $inside -eq 1 ]; then
        pass "second picture at 1:1: the frame ($sx,$sy on the screen) is in the view ($vx,$vy ${vw}x$vh)"
    else
        fail "second picture: the picture ${pw}x$ph at $px,$py, the frame at $sx,$sy, the view at $vx,$vy ${vw}x$vh"
    fi

    exit_checked "the fit scenario"
    unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
    restore_ini "$saved_ini"
}
fit_scenario

# --- the README's screenshots: a maximised window on a 1366 x 768 screen ------------
docs_screenshots() {
    local forest=/usr/share/wallpapers/Path/contents/images/2560x1600.jpg f
    [ -n "${ZORVANE_SCREENSHOTS:-}" ] || return 0
    [ -n "$LABELS" ] || { fail "screenshots: the window's pictures need the accessibility reader"; return; }
    for f in "$PHOTO_SOURCE" "$forest"; do
        [ -f "$f" ] || { fail "screenshots: no photograph at $f"; return; }
    done
    rm -f "$APPDIR/zorvane.ini"
    start_xvfb 1366x768 || { fail "screenshots: no 1366 x 768 server"; return; }
    start_accessibility_bus || { fail "screenshots: no accessibility bus"; return; }
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    start_app || { fail "screenshots: the program showed no window"; return; }
    xdotool windowsize "$MAINWIN" 1366 768
    sleep 0.3

    # The sunset fitted into the view, the frame double-clicked onto the
    # stone table.
    open_picture screenshots "$PHOTO_SOURCE"
    sleep 0.5
    fit_view || fail "screenshots: no zoom level after Ctrl+9"
    picture_double_click 778 730
    wait_readout '^品質 [0-9]+ ・ ' >/dev/null
    sleep 0.5
    shot "$MAINWIN" main-window

    # A denser photograph fitted, the frame double-clicked onto the path.
    open_picture "screenshots, forest" "$forest"
    sleep 0.5
    fit_view || fail "screenshots: no zoom level after Ctrl+9 on the forest"
    picture_double_click 250 750
    wait_readout '^品質 [0-9]+ ・ ' >/dev/null
    sleep 0.5
    shot "$MAINWIN" zoomed-out

    # Its saved result in the frame (P) at 2:1, beside the original.
    focus_main
    keys ctrl+0 ctrl+plus ctrl+plus p
    wait_readout 'プレビュー表示中' >/dev/null || fail "screenshots: the preview did not come on"
    sleep 1
    shot "$MAINWIN" preview
    exit_app
    unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
}
docs_screenshots

if [ $FAILURES -ne 0 ]; then
    echo "$FAILURES desktop scenario(s) failed; program output:"
    cat "$WORK/app.log"
    exit 1
fi
echo "all desktop scenarios passed"
