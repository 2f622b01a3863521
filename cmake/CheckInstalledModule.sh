#!/bin/bash
# Usage: CheckInstalledModule.sh BUILD_DIR BUILD_NUMBER
# Installs the build into a fresh prefix and starts the installed program as a user would. Once its window
# is up it loads its network module: the one installed beside its libraries, and, when that one is missing,
# none at all (never the build tree's, which an installed program must not need).
set -uo pipefail
build=$(realpath "$1")
build_number=$2
work=$(mktemp -d)
pid=
finish() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  [[ -f $work/err ]] && sed 's/^/  program: /' "$work/err" | tail -20
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
program=$prefix/bin/pelmora
module=$prefix/lib/pelmora/libpelmora_network.so
[[ -x $program && -f $module ]] || fail "not installed as bin/pelmora and lib/pelmora/libpelmora_network.so"

# Starts the installed program in a home of its own and waits (up to a minute) until `done` holds.
run() {
  local done=$1
  local home=$work/home
  rm -rf "$home"
  mkdir -p "$home"/{config,data,cache,files}
  mkdir -m 700 "$home/runtime"
  # As an earlier run of this build left it, in the free window: no first-launch steps.
  mkdir -p "$home/config/Pelmora"
  printf '[General]\nappType=2\nlastVersion=%s\n' "$build_number" >"$home/config/Pelmora/Pelmora.ini"
  (cd "$home/files" && exec env -u LD_LIBRARY_PATH -u QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" "$program" 2>"$work/err" >/dev/null) &
  pid=$!
  for _ in $(seq 600); do
    grep -F libpelmora_network "/proc/$pid/maps" 2>/dev/null | grep -qvF "$module" && fail "it loaded another module"
    $done && return 0
    kill -0 "$pid" 2>/dev/null || fail "it ended early"
    sleep 0.1
  done
  fail "timed out"
}
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}

loaded_installed() { grep -qF "$module" "/proc/$pid/maps" 2>/dev/null; }
run loaded_installed
stop

rm "$module"
said_missing() { grep -q "The network module could not be loaded" "$work/err"; }
run said_missing
stop
echo "The installed program loads its own network module and never the build tree's"
