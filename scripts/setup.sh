#!/bin/sh
# Installs what Zorvane needs on Debian 12 (only the packages that are
# missing), then configures and builds it.
#   scripts/setup.sh [release|test]
# release: build/       optimised program
# test:    build-test/  program and tests with AddressSanitizer and UBSan
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIND=${1:-release}

PACKAGES="build-essential cmake pkg-config git
qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins qt6-translations-l10n libgl-dev libxkbcommon-x11-0
libjpeg62-turbo-dev
fonts-ipafont-gothic libc-l10n locales"
if [ "$KIND" = test ]; then
    PACKAGES="$PACKAGES libbenchmark-dev xvfb xkb-data x11-xkb-utils xauth xdotool xclip x11-utils libxcb1-dev
libjpeg-turbo-progs"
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
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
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
    $SUDO locale-gen --keep-existing
fi

JOBS=$(nproc 2>/dev/null || echo 2)
if [ "$KIND" = test ]; then
    BUILD="$ROOT/build-test"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=ON \
        -DZORVANE_BUILD_TESTS=ON -DZORVANE_BUILD_BENCH=ON -DZORVANE_WERROR=ON
else
    BUILD="$ROOT/build"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZORVANE_SANITIZE=OFF \
        -DZORVANE_BUILD_TESTS=OFF -DZORVANE_BUILD_BENCH=OFF -DZORVANE_WERROR=OFF
fi
cmake --build "$BUILD" -j "$JOBS"
