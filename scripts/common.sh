# Shared by run.sh and test.sh: installs the Debian packages that are missing and sets up ccache.
# shellcheck shell=bash

# qt6-websockets-dev: the CMake package of QtHttpServer needs it, though Debian does not make it a dependency.
# adwaita-icon-theme: the file type icons where the desktop names no icon theme (a bare X session).
BUILD_PACKAGES="cmake ninja-build ccache g++ pkgconf mold qt6-base-dev qt6-base-private-dev qt6-base-dev-tools qt6-svg-dev
  qt6-httpserver-dev qt6-websockets-dev qtkeychain-qt6-dev qt6-image-formats-plugins libqt6svg6
  libxcb1-dev libxcb-xinput-dev libxcb-xfixes0-dev libxcb-keysyms1-dev libx11-dev libx11-xcb-dev
  gnome-keyring libsecret-1-0 dbus adwaita-icon-theme libcurl4-openssl-dev libssl-dev"
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-utils openbox trayer
  curl"

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# Node and npm run the official client libraries in the peer tests; a machine that has Node keeps its own.
ensure_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    ensure_packages nodejs npm
  fi
}

setup_ccache() {
  # The cache stays in the home folder, so a fresh clone on the same machine still builds incrementally.
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  export CCACHE_NOHASHDIR=1
  # Several build folders (test, release, bench) share the cache: give it room so they do not evict each other.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-15G}"
}

jobs_count() { echo "${PELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
