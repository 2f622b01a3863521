#!/usr/bin/env bash
# Runs one keyring test inside its own D-Bus session, with a gnome-keyring whose "login" collection is
# unlocked by a fixed test password and kept in a temporary data folder, so no test touches the user's
# keyring. ctest runs this as the test binary's emulator; listing the tests needs no keyring.
set -uo pipefail

case " $* " in
  *" --gtest_list_tests"*) exec "$@" ;;
esac

if [ "${1:-}" = "--inside-session" ]; then
  shift
  # An empty unlock password would prompt, and nothing can answer a prompt here.
  eval "$(printf %s pelmora-test-keyring | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
  exec "$@"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-keyring-XXXXXX")
mkdir -p "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
# The keyring daemon leaves when the session bus goes.
dbus-run-session -- "$0" --inside-session "$@"
status=$?
rm -rf "$home"
exit "$status"
