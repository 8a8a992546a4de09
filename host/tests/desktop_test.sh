#!/usr/bin/env bash
# Runs the real desktop program under Xvfb with a private D-Bus session and temporary folders.
#   desktop_test.sh smoke  <tomelin> <x11_probe> <artifacts folder> <ui/dist>
#   desktop_test.sh bridge <tomelin> <x11_probe> <artifacts folder> <bridge_page>
# smoke: the window "Tomelin" at 1100x760 shows the user interface (picture kept in the artifacts
# folder), a second launch exits and leaves one window, "--study-check" opens none.
# bridge: the top frame is answered, other frames are not, events wait for "host.ready", and
# book-like frames run no script. Exit 77 (skipped) only when the user interface is not built.
set -euo pipefail
mode=$1 program=$2 probe=$3 artifacts=$4 ui=$5

if [ ! -f "$ui/index.html" ]; then
  echo "SKIP: the user interface is not built yet ($ui/index.html is missing)"
  exit 77
fi
if [ -z "${TOMELIN_DESKTOP_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    dbus-run-session -- env TOMELIN_DESKTOP_INNER=1 bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The web view's helper processes may still be closing their files for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null; } || true
}
trap cleanup EXIT
mkdir -p "$work/runtime" "$artifacts"
chmod 700 "$work/runtime"
export GTK_A11Y=none NO_AT_BRIDGE=1 GDK_BACKEND=x11 XDG_RUNTIME_DIR="$work/runtime"
export APPDATA="$work/appdata" LOCALAPPDATA="$work/local" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TOMELIN_UI_DIR="$ui"
data="$APPDATA/app.leafnest.desktop"

fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$work/program.log" 2>/dev/null || true
  exit 1
}
windows() { "$probe" list | grep -c $'^Tomelin\t' || true; }
# Polls a condition until it holds or the deadline (seconds) passes.
wait_until() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
start_program() {
  "$program" "$@" >>"$work/program.log" 2>&1 &
  pids+=($!)
  main_pid=$!
}

case "$mode" in
  smoke)
    status=0
    timeout 60 "$program" --first --study-check --last >"$work/check.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "--study-check exited with $status"
    [ "$(windows)" -eq 0 ] || fail "--study-check opened a window"
    [ ! -e "$data/leafnest.db" ] || fail "--study-check opened the database"

    start_program
    wait_until '[ "$(windows)" -ge 1 ]' 60 || fail "no window titled Tomelin appeared"
    "$probe" list | grep -qx $'Tomelin\t1100x760' || fail "the window is not 1100x760: $("$probe" list)"

    # The user interface has started once it opened the database; it is drawn once the window holds
    # more than a few colours (text, not a blank or single-colour page).
    wait_until '[ -e "$data/leafnest.db" ]' 60 || fail "the user interface never opened the database"
    colours=0
    wait_until 'colours=$("$probe" shot Tomelin "$artifacts/desktop.png"); [ "$colours" -gt 16 ]' 60 ||
      fail "the window shows no rendered page ($colours colours)"
    sleep 2  # let the first screen settle before the picture that is kept
    colours=$("$probe" shot Tomelin "$artifacts/desktop.png")
    echo "screenshot: $artifacts/desktop.png ($colours colours)"

    status=0
    timeout 60 "$program" --second-launch >>"$work/program.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the second launch exited with $status"
    [ "$(windows)" -eq 1 ] || fail "after a second launch there are $(windows) windows"
    kill -0 "$main_pid" 2>/dev/null || fail "the first copy ended when the second launched"

    status=0
    timeout 60 "$program" --study-check >>"$work/program.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "--study-check beside the running program exited with $status"
    [ "$(windows)" -eq 1 ] || fail "--study-check beside the running program changed the windows"
    echo "PASS: desktop smoke"
    ;;
  bridge)
    start_program
    wait_until '[ -e "$data/bridge-results.json" ]' 90 || fail "the bridge page never finished"
    results=$(cat "$data/bridge-results.json")
    echo "results: $results"
    for expected in \
      '"write":{"ok":true,"result":true}' \
      '"refused":{"error":"The path leaves the application data folder: ../outside.txt","ok":false}' \
      '"unknown":{"error":"Unknown command: no.such.command","ok":false}' \
      '"ready":{"ok":true,"result":true}' \
      '"eventsBeforeReady":0' \
      '"local-change"' \
      '"inlineScriptRan":false' \
      '"styled":true' \
      '"opener":{"error":"Only web links (http or https) can be opened","ok":false}' \
      '"dialog":{"error":"Missing argument: message","ok":false}' \
      '"focused":{"ok":true,"result":' \
      '"dark":{"ok":true,"result":"dark"}' \
      '"system":{"ok":true,"result":"light"}' \
      '"badTheme":{"error":"Unknown theme: \"sepia\"","ok":false}'; do
      grep -qF -- "$expected" <<<"$results" || fail "expected $expected"
    done
    [ "$(cat "$data/from-main.txt")" = main ] || fail "the top frame's write was not carried out"
    [ ! -e "$data/from-child.txt" ] || fail "a child frame's message was carried out"
    echo "PASS: desktop bridge"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
