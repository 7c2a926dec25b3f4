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

# The Python package's extension (python/) needs python3-dev, python3-numpy
# and pybind11-dev to be built with the rest; variant 3 runs its network on
# oneDNN (libdnnl-dev).
# Videos and streams are decoded by FFmpeg's libraries; the service
# plateviewd speaks HTTP through cpp-httplib, reads TOML through toml++,
# keeps its events in SQLite and sends them over MQTT through libmosquitto.
basepackages=(g++ make cmake pkg-config libopencv-dev libopencv-dnn-dev libdnnl-dev libjpeg-dev libpng-dev libtiff-dev libwebp-dev qt6-base-dev libqt6svg6 fonts-dejavu-core
              python3-dev python3-numpy pybind11-dev libavformat-dev libavcodec-dev libavdevice-dev libswscale-dev libavutil-dev
              libcpp-httplib-dev libtomlplusplus-dev libsqlite3-dev libmosquitto-dev)
# Its tests draw their pictures with OpenCV's Python module; its batch runner
# uses Dask's distributed scheduler.
pythontestpackages=(python3-pytest python3-opencv python3-distributed python3-requests)
# What CPack's Debian package needs: dpkg-shlibdeps (dpkg-dev) and file to
# find the dependencies.
packagingpackages=(dpkg-dev file)
