#!/usr/bin/env bash
# Runs one x11 test inside its own X server (Xvfb) with a window manager (openbox) and a tray host
# (trayer), as a desktop session has them. A test whose name contains "WithoutTrayHost" gets no tray
# host. ctest runs this as the test binary's emulator; listing the tests needs no X server.
set -uo pipefail

case " $* " in
  *" --gtest_list_tests"*) exec "$@" ;;
esac

if [ "${1:-}" = "--inside-x" ]; then
  shift
  # The window manager announces itself on the root window once it manages windows; on a loaded machine
  # that can take a while, so the wait ends on the announcement, with a wide limit (60 s). A window
  # manager that ends before it announces itself is started again (three tries), and what it printed
  # is shown, since a test without one fails in ways that say nothing of the cause.
  wmlog="$XDG_RUNTIME_DIR/openbox.log"
  wm=""
  for try in 1 2 3; do
    openbox --sm-disable >"$wmlog" 2>&1 &
    wm=$!
    deadline=$((SECONDS + 60))
    managed=""
    while [ "$SECONDS" -lt "$deadline" ]; do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then managed=1; break; fi
      if ! kill -0 "$wm" 2>/dev/null; then
        echo "x11 session: the window manager ended before it managed windows (try $try); it printed:" >&2
        sed 's/^/  /' "$wmlog" >&2
        break
      fi
      sleep 0.05
    done
    # Managed, or still starting after the wait: either way this one stays.
    if [ -n "$managed" ] || kill -0 "$wm" 2>/dev/null; then break; fi
  done
  tray=""
  case " $* " in
    *WithoutTrayHost*) ;;
    *)
      trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
      tray=$!
      ;;
  esac
  "$@"
  status=$?
  if [ -n "$tray" ]; then kill "$tray" 2>/dev/null; wait "$tray" 2>/dev/null; fi
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  exit "$status"
fi

# A private runtime folder (mktemp -d makes it mode 700) for the X clients started here.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-x11-XXXXXX")
export XDG_RUNTIME_DIR="$runtime"
# The test binary picks the xcb platform itself, whatever QT_QPA_PLATFORM the caller set.
unset WAYLAND_DISPLAY
# -a finds a free display; starting the search at a number taken from our process id keeps tests that
# ctest runs side by side from racing for the same one.
# PELMORA_X11_SCREEN sets the screen's size and depth (WIDTHxHEIGHTxDEPTH) for trying other screens.
screen="${PELMORA_X11_SCREEN:-1280x1024x24}"
run_in_x() { xvfb-run -a -n $((100 + ($$ % 4000) * 5 + $1)) -s "-screen 0 $screen" "$0" --inside-x "${@:2}"; }
run_in_x 0 "$@"
status=$?
rm -rf "$runtime"
exit "$status"
