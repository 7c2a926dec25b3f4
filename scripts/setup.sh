# Sourced by scripts/run and scripts/test: installs the Debian packages that
# are missing, then configures (once) and builds the project in build/.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build"

missingpackages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' \
            || printf '%s\n' "$package"
    done
}

# installpackages PACKAGE...: apt-get install of those not installed yet, as
# root or through sudo; otherwise the exact command to run, and failure.
installpackages() {
    local missing
    missing=$(missingpackages "$@" | tr '\n' ' ')
    missing=${missing% }
    [ -z "$missing" ] && return 0
    local line="apt-get install -y --no-install-recommends $missing"
    local run=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            run=(sudo)
        elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
            run=(sudo)
        else
            echo "These Debian packages are missing: $missing" >&2
            echo "Install them as root, then run this again:" >&2
            echo "  $line" >&2
            exit 1
        fi
    fi
    echo "Installing $missing" >&2
    "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${run[@]}" env DEBIAN_FRONTEND=noninteractive $line
}

# configureandbuild [CMAKE-OPTION...]: configures build/ the first time, then
# builds only what changed.
configureandbuild() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
    fi
    cmake --build "$build" --parallel "$(nproc)"
}

basepackages=(g++ make cmake pkg-config libopencv-dev libopencv-dnn-dev libjpeg-dev libpng-dev libtiff-dev libwebp-dev qt6-base-dev libqt6svg6 fonts-dejavu-core)
# What CPack's Debian package needs: dpkg-shlibdeps (dpkg-dev) and file to
# find the dependencies.
packagingpackages=(dpkg-dev file)
# The Dask runner, python3 -m plateview.distributed, and its tests (which
# draw their pictures with OpenCV's Python binding).
daskpackages=(python3-distributed python3-pytest python3-opencv)
