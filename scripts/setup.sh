#!/bin/sh
# Installs what Zorvane needs on Debian 12 (only the packages that are
# missing), then configures and builds it.
#   scripts/setup.sh [release|test]
# release: build/       optimised program
# test:    build-test/  program and tests with AddressSanitizer and UBSan,
#          build-test-fuzz/  the libFuzzer targets, built with clang
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIND=${1:-release}

PACKAGES="build-essential cmake pkg-config git
qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-image-formats-plugins qt6-qpa-plugins qt6-translations-l10n libgl-dev libxkbcommon-x11-0
libjpeg62-turbo-dev libxcb1-dev
fonts-ipafont-gothic libc-l10n locales"
if [ "$KIND" = test ]; then
    PACKAGES="$PACKAGES libbenchmark-dev xvfb xkb-data x11-xkb-utils xauth xdotool xclip x11-utils
libjpeg-turbo-progs desktop-file-utils appstream clang libclang-rt-14-dev dbus-daemon at-spi2-core"
    # Rendered wallpapers (CC-BY-SA-3.0) and camera photographs (LGPL-3 and
    # CC-BY-SA) that the quality search's tests and benchmark crop and the
    # README's screenshots show.
    PACKAGES="$PACKAGES ukui-wallpapers plasma-workspace-wallpapers lomiri-wallpapers-16.04"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then
        SUDO=""
    elif command -v sudo >/dev/null 2>&1; then
        SUDO="sudo"
    else
        echo "These packages are missing and neither root nor sudo is available:$missing" >&2
        exit 1
    fi
    # apt and dpkg report every package at length: their report is shown
    # only when they fail.
    APT_LOG=$(mktemp)
    # shellcheck disable=SC2086
    if ! { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; } >"$APT_LOG" 2>&1; then
        cat "$APT_LOG" >&2
        rm -f "$APT_LOG"
        exit 1
    fi
    rm -f "$APT_LOG"
fi

# The system's error texts in the program's messages are glibc's Japanese
# ones, which need the ja_JP.UTF-8 locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
    echo "Generating the ja_JP.UTF-8 locale"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    if ! grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    $SUDO locale-gen --keep-existing >/dev/null
fi

# Configures only a new build folder or one configured with other options, so
# a later run goes straight to the build; cmake's report is shown only when
# it fails.
configure() {
    options="$ROOT $*"
    if [ -f "$BUILD/CMakeCache.txt" ] && [ "$(cat "$BUILD/setup-options" 2>/dev/null)" = "$options" ]; then
        return 0
    fi
    echo "Configuring $BUILD"
    mkdir -p "$BUILD"
    rm -f "$BUILD/setup-options"
    if ! cmake -S "$ROOT" -B "$BUILD" "$@" >"$BUILD/configure.log" 2>&1; then
        cat "$BUILD/configure.log" >&2
        exit 1
    fi
    printf '%s\n' "$options" >"$BUILD/setup-options"
}

# Builds with one line of progress while something is compiled (none when
# all is up to date); the compiler's report is shown only when it fails.
build() {
    log="$BUILD/build.log"
    [ -t 1 ] && tty=1 || tty=0
    {
        status=0
        cmake --build "$BUILD" -j "$JOBS" 2>&1 || status=$?
        echo "$status" >"$log.status"
    } | awk -v logfile="$log" -v tty="$tty" '
        { print > logfile }
        /^\[ *[0-9]+%\] (Building|Linking)/ || /^\[[0-9]+\/[0-9]+\] (Building|Linking)/ {
            if (match($0, /[0-9]+%/)) {
                pct = substr($0, RSTART, RLENGTH - 1) + 0
            } else {
                match($0, /[0-9]+\/[0-9]+/)
                split(substr($0, RSTART, RLENGTH), n, "/")
                pct = int(100 * n[1] / n[2])
            }
            if (tty) printf "\rBuilding Zorvane: %3d%%", pct
            else if (!shown) print "Building Zorvane..."
            shown = 1
            fflush()
        }
        END { if (shown && tty) printf "\n" }'
    status=$(cat "$log.status")
    rm -f "$log.status"
    if [ "$status" -ne 0 ]; then
        grep -v -E '^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\]' "$log" >&2
        exit "$status"
    fi
}

JOBS=$(nproc 2>/dev/null || echo 2)
if [ "$KIND" = test ]; then
    BUILD="$ROOT/build-test"
    configure -DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=ON \
        -DZORVANE_BUILD_TESTS=ON -DZORVANE_BUILD_BENCH=ON -DZORVANE_WERROR=ON
    build
    # The fuzz targets need clang's libFuzzer: a folder of their own.
    BUILD="$ROOT/build-test-fuzz"
    configure -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
        -DZORVANE_BUILD_FUZZ=ON -DZORVANE_BUILD_TESTS=OFF -DZORVANE_BUILD_BENCH=OFF -DZORVANE_WERROR=ON
else
    BUILD="$ROOT/build"
    configure -DCMAKE_BUILD_TYPE=Release -DZORVANE_SANITIZE=OFF \
        -DZORVANE_BUILD_TESTS=OFF -DZORVANE_BUILD_BENCH=OFF -DZORVANE_WERROR=OFF
fi
build
