#!/usr/bin/env bash
# Browser mode prints exactly one line with its address and a fresh token, honours --port, and refuses
# a port that is not a number.
#   browser_mode_line.sh <tomelin-cli>
set -euo pipefail
cli=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export APPDATA="$work/appdata"
line_pattern='^Tomelin is serving at http://127\.0\.0\.1:([0-9]+)/\?token=[0-9a-f]{64}$'

serve() {
  : >"$work/out"
  "$cli" serve "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  local deadline=$((SECONDS + 30))
  until [ -s "$work/out" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: no line printed"; cat "$work/err"; exit 1; }
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: serve ended"; cat "$work/err"; exit 1; }
    sleep 0.1
  done
  line=$(head -1 "$work/out")
  [[ $line =~ $line_pattern ]] || { echo "FAIL: unexpected line: $line"; exit 1; }
  port=${BASH_REMATCH[1]}
  token=${line##*token=}
}
stop() {
  kill "$pid"
  wait "$pid" || true
  pid=
  [ "$(wc -l <"$work/out")" -eq 1 ] || { echo "FAIL: more than one line printed"; cat "$work/out"; exit 1; }
}

serve
first_token=$token free_port=$port
stop

serve --port "$free_port"
[ "$port" = "$free_port" ] || { echo "FAIL: asked for $free_port, got $port"; exit 1; }
[ "$token" != "$first_token" ] || { echo "FAIL: the token did not change between runs"; exit 1; }
stop

status=0
"$cli" serve --port abc >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "FAIL: --port abc exited with $status"; exit 1; }
echo "PASS: browser mode line"
