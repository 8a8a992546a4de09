#!/usr/bin/env bash
# Time from starting the desktop program to its library drawn (its shelves with their books), against the
# same program whose page is a bare one (a heading only), in the same window, under Xvfb with a private
# D-Bus session. Each start is a new process on the same data folder (the core's database and the web
# view's caches kept, as between two starts of the program); the two kinds alternate.
#   cmake --build build --target tomelin tomelin-cli && (cd ui && npx vite build) && \
#     bash bench/desktop/startup.sh build/host/tomelin build/cli/tomelin-cli ui/dist [runs]
set -euo pipefail
program=$(realpath "$1") cli=$(realpath "$2") ui=$(realpath "$3") runs=${4:-9}
here=$(dirname "$(realpath "$0")")
if [ -z "${TOMELIN_BENCH_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    dbus-run-session -- env TOMELIN_BENCH_INNER=1 bash "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } || true
}
trap cleanup EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export GTK_A11Y=none NO_AT_BRIDGE=1 GDK_BACKEND=x11 XDG_RUNTIME_DIR="$work/runtime"
export APPDATA="$work/appdata" LOCALAPPDATA="$work/local" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
data="$APPDATA/app.leafnest.desktop"

# The two pages, each loading drawn.js first: the program's own, and a bare one.
page() { # <folder> <awaited selector> <index.html>
  mkdir -p "$1"
  cp "$here/drawn.js" "$1/bench-drawn.js"
  sed "s|<head>|<head>\n    <script src=\"/bench-drawn.js\" data-awaited=\"$2\"></script>|" "$3" >"$1/index.html.new"
  mv "$1/index.html.new" "$1/index.html"
}
cp -r "$ui" "$work/library-ui"
page "$work/library-ui" '.shelf .book-card' "$ui/index.html"
printf '<!doctype html>\n<html lang="en">\n  <head>\n    <meta charset="utf-8" />\n    <title>Tomelin</title>\n  </head>\n  <body>\n    <h1>Tomelin</h1>\n  </body>\n</html>\n' >"$work/bare.html"
page "$work/bare-ui" 'h1' "$work/bare.html"

# A library as a reader has it: a daily goal, 40 books on a few shelves.
mkdir -p "$work/books"
for i in $(seq 1 40); do
  { printf 'Title: Book %s\nAuthor: Writer %s\n\n' "$i" $((i % 7)); for _ in $(seq 1 40); do printf 'The river ran past the mill. '; done; } >"$work/books/Book $i.txt"
done
"$cli" exec '{"name": "goals.set", "args": {"pages": 20}}' >/dev/null
"$cli" import "$work/books" >/dev/null

# One start: milliseconds from the launch to the awaited element drawn.
start() { # <ui folder>
  rm -f "$data/drawn-at.txt"
  local begin
  begin=$(date +%s%3N)
  TOMELIN_UI_DIR=$1 "$program" >>"$work/program.log" 2>&1 &
  pid=$!
  local deadline=$((SECONDS + 60))
  until [ -s "$data/drawn-at.txt" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "nothing was drawn; program output:" >&2; cat "$work/program.log" >&2; exit 1; }
    sleep 0.02
  done
  echo $(($(cat "$data/drawn-at.txt") - begin))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
start "$work/library-ui" >/dev/null  # the first start creates the database and the web view's folders
start "$work/bare-ui" >/dev/null
library=() bare=()
for _ in $(seq 1 "$runs"); do
  l=$(start "$work/library-ui") && [ -n "$l" ] || exit 1
  b=$(start "$work/bare-ui") && [ -n "$b" ] || exit 1
  library+=("$l") bare+=("$b")
done
l=$(echo "${library[@]}" | median) b=$(echo "${bare[@]}" | median)
echo "library drawn: median $l ms of $(echo "${library[@]}" | tr ' ' '\n' | sort -n | tr '\n' ' ')"
echo "bare page drawn: median $b ms of $(echo "${bare[@]}" | tr ' ' '\n' | sort -n | tr '\n' ' ')"
awk -v l="$l" -v b="$b" 'BEGIN { printf "library / bare page: %.2f×\n", l / b }'
