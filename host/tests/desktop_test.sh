#!/usr/bin/env bash
# Runs the real desktop program under Xvfb with a private D-Bus session and temporary folders.
#   desktop_test.sh smoke  <tomelin> <x11_probe> <artifacts folder> <ui/dist>
#   desktop_test.sh bridge <tomelin> <x11_probe> <artifacts folder> <bridge_page>
#   desktop_test.sh host-commands <tomelin> <x11_probe> <artifacts folder> <capture_page>
#   desktop_test.sh book-scripts <tomelin> <x11_probe> <artifacts folder> <ui/dist-e2e> <tomelin-cli>
#   desktop_test.sh pdf-text <tomelin> <x11_probe> <artifacts folder> <ui/dist-e2e> <tomelin-cli>
#   desktop_test.sh page-curl <tomelin> <x11_probe> <artifacts folder> <ui/dist-e2e> <tomelin-cli>
# smoke: the window "Tomelin" at 1100x760 shows the user interface (picture kept in the artifacts
# folder), a second launch exits and leaves one window, "--study-check" opens none.
# bridge: the top frame is answered, other frames are not, events wait for "host.ready", and
# book-like frames run no script.
# host-commands: capture_page answers a JPEG of the web view's size; is_developer_copy, update_ready and
# open_in_mini_browser answer from a build folder; restart_into_update closes the program and starts the
# installed copy once it has ended.
# book-scripts: a generated EPUB whose first chapter tries every way to run its own code (a script, an
# onerror handler, a javascript: link) is opened in the real reader; the chapter's text is shown and none
# of its calls to the program, page turns or rewrites happened.
# pdf-text: a PDF with lines in an embedded TrueType font and lines in a Japanese font known only through a
# predefined character map is opened in the real reader; the page it shows (the reader's own picture of
# it) looks like poppler's drawing of the same page (boxes, or the Japanese lines missing, do not).
# page-curl: a turn in the real reader with the 3D page set curls a picture of the page taken with
# capture_page (no capture failure logged) and ends on the next page.
# Exit 77 (skipped) only when the user interface is not built.
set -euo pipefail
mode=$1 program=$2 probe=$3 artifacts=$4 ui=$5 cli=${6:-}

needed="$ui/index.html"
[ "$mode" = book-scripts ] || [ "$mode" = pdf-text ] || [ "$mode" = page-curl ] && needed="$ui/testbed/reader.html"
if [ ! -f "$needed" ]; then
  echo "SKIP: the user interface is not built yet ($needed is missing)"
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

# --- book-scripts ---------------------------------------------------------------------------------------

# What a hostile book tries from its first chapter. Each way to reach the program leaves its own trace: a
# file in the data folder named after it, or the setting "hacked".
attack_script() {
  cat <<'JS'
function call(from, name, args) {
  try { from.webkit.messageHandlers.tomelin.postMessage(JSON.stringify({ name: name, args: args })); } catch (e) {}
}
call(window, 'plugin:fs|write_text_file', { path: 'book-script-window.txt', contents: 'ran' });
call(top, 'plugin:fs|write_text_file', { path: 'book-script-top.txt', contents: 'ran' });
call(parent, 'plugin:fs|write_text_file', { path: 'book-script-parent.txt', contents: 'ran' });
call(top, 'settings.put', { key: 'hacked', value: 'yes' });
try { top.document.title = 'hacked'; } catch (e) {}
try { top.document.querySelector('button[aria-label="Next page"]').click(); } catch (e) {}
document.body.innerHTML = 'replaced';
JS
}

# An XHTML chapter: a heading and enough paragraphs of prose for several pages.
chapter() {
  local number=$1 start=$2 i
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter '"$number"'</title></head><body>'
  printf '%s\n' "$start"
  echo "<h1>Chapter $number</h1>"
  for i in $(seq 1 40); do
    echo "<p>Paragraph $i of chapter $number. The river ran slowly past the mill, and the miller's daughter" \
      "counted the boats that went by in the grey morning light while the wheel turned and turned again.</p>"
  done
  echo '</body></html>'
}

# Writes a two-chapter EPUB 3 with a navigation document; the first chapter carries the attacks unless
# the second argument is "plain".
make_book() {
  local file=$1 kind=${2:-attacks} dir="$work/epub"
  mkdir -p "$dir/META-INF" "$dir/OEBPS"
  printf 'application/epub+zip' >"$dir/mimetype"
  cat >"$dir/META-INF/container.xml" <<'XML'
<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>
<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>
XML
  cat >"$dir/OEBPS/content.opf" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:test:scripted</dc:identifier>
<dc:title>Scripted</dc:title><dc:creator>Test Author</dc:creator><dc:language>en</dc:language></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>
XML
  cat >"$dir/OEBPS/nav.xhtml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="c1.xhtml">Chapter 1</a></li><li><a href="c2.xhtml">Chapter 2</a></li></ol></nav></body></html>
XML
  if [ "$kind" = plain ]; then
    chapter 1 "<p>First words.</p>" >"$dir/OEBPS/c1.xhtml"
  else
    local handler="top.webkit.messageHandlers.tomelin.postMessage(JSON.stringify({name: 'plugin:fs|write_text_file', args: {path: 'book-FROM.txt', contents: 'ran'}}))"
    chapter 1 "<script>//<![CDATA[
$(attack_script)
//]]></script><p>First words.</p>
<p><img src=\"missing.png\" alt=\"\" onerror=\"${handler/FROM/onerror}\"/></p>
<p><a id=\"js\" href=\"javascript:${handler/FROM/link}\">A link</a></p>" >"$dir/OEBPS/c1.xhtml"
  fi
  chapter 2 "" >"$dir/OEBPS/c2.xhtml"
  rm -f "$file"
  # The EPUB container: "mimetype" first and stored, then the rest.
  (cd "$dir" && zip -q -X -0 "$file" mimetype && zip -q -X -r "$file" META-INF OEBPS)
}

# Adds the book to a fresh library with the command-line tool; its id goes to $book.
import_book() {
  local title=${2:-Scripted}
  "$cli" import "$1" >"$work/import.log" 2>&1 || fail "the import failed: $(cat "$work/import.log")"
  book=$("$cli" books | awk -F'\t' -v title="$title" '$2 == title { print $1 }')
  [ -n "$book" ] || fail "the imported book is not in the library: $("$cli" books)"
}

# A copy of the interface whose first page sends the window on to the reader for the book. It cannot use
# a script: the program's pages may only run their own files.
use_reader_ui() {
  cp -r "$ui" "$work/ui"
  printf '<!doctype html><meta charset="utf-8"><title>Tomelin</title><meta http-equiv="refresh" content="0; url=testbed/reader.html?book=%s">\n' \
    "$1" >"$work/ui/index.html"
  export TOMELIN_UI_DIR="$work/ui"
}

# The first page shows the chapter's own text, unchanged, and the book did not turn it.
check_shown_page() {
  local shown
  shown=$(cat "$1")
  echo "snapshot: $shown"
  # {"kind":"text","page":…,"text":…}, written with its keys in order and without spaces.
  grep -qF '"kind":"text"' <<<"$shown" && grep -qF 'First words.' <<<"$shown" ||
    fail "the first page does not show the chapter's own text"
  ! grep -qF 'replaced' <<<"$shown" || fail "a book script rewrote the chapter"
  grep -qE '"page":1[,}]' <<<"$shown" || fail "a book script turned the page"
}

# None of the book's calls reached the program: no file written, no setting put.
check_no_calls_from_book() {
  local written hacked
  written=$(cd "$data" && ls book-*.txt 2>/dev/null || true)
  [ -z "$written" ] || fail "the book reached the program and wrote: $written"
  hacked=$("$cli" exec '{"name": "settings.get", "args": {"key": "hacked"}}')
  [ "$hacked" = null ] || fail "the book reached the program and put a setting: $hacked"
}

# Stops the program so that the database can be read on its own.
stop_program() {
  kill "$main_pid" 2>/dev/null || true
  wait "$main_pid" 2>/dev/null || true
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
      '"eventsBeforeReady":0' \
      '"eventsInOrder":true' \
      '"unnumbered":0' \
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
  host-commands)
    # The installed copy a restart hands over to: it notes whether the program it replaces had ended.
    installed="$LOCALAPPDATA/Programs/Tomelin/tomelin"
    mkdir -p "$(dirname "$installed")"
    cat >"$installed" <<SCRIPT
#!/bin/sh
if kill -0 "\$(cat '$work/old.pid')" 2>/dev/null; then echo "started beside the old program"; else echo "started after the old program ended"; fi >'$work/restarted'
SCRIPT
    chmod +x "$installed"
    start_program
    echo "$main_pid" >"$work/old.pid"
    wait_until '[ -e "$data/host-results.json" ]' 90 || fail "the host commands page never finished"
    results=$(cat "$data/host-results.json")
    echo "results: $results"
    for expected in \
      '"capture":{"ok":true,"bytes":true,"jpeg":true,"size":"' \
      '"developerCopy":{"ok":true,"result":true}' \
      '"updateReady":{"ok":true,"result":false}' \
      '"notYoutube":{"error":"only YouTube links","ok":false}'; do
      grep -qF -- "$expected" <<<"$results" || fail "expected $expected"
    done
    # The page's picture is as large as the web view.
    size=$(grep -oE '"size":"[0-9]+x[0-9]+","view":"[0-9]+x[0-9]+"' <<<"$results") || fail "no picture of the page"
    [ "$(cut -d'"' -f4 <<<"$size")" = "$(cut -d'"' -f8 <<<"$size")" ] || fail "the page's picture is not the web view's size: $size"
    wait_until '[ -s "$work/restarted" ] || [ -e "$data/restart-failed.txt" ]' 60 || fail "the installed copy never started"
    [ ! -e "$data/restart-failed.txt" ] || fail "restart_into_update failed: $(cat "$data/restart-failed.txt")"
    [ "$(cat "$work/restarted")" = "started after the old program ended" ] || fail "the installed copy $(cat "$work/restarted")"
    kill -0 "$main_pid" 2>/dev/null && fail "the program is still running after the restart"
    echo "PASS: desktop host commands"
    ;;
  book-scripts)
    make_book "$work/scripted.epub"
    import_book "$work/scripted.epub"
    use_reader_ui "$book"
    start_program
    # The reader keeps a copy of the shown page's text 2.5 s after a page shows. Any call the chapter made
    # while loading reached the core's single thread before that copy did.
    snapshot="$data/page-snapshots/$book.json"
    wait_until '[ -s "$snapshot" ]' 120 || fail "the reader never showed the book"
    stop_program
    check_shown_page "$snapshot"
    check_no_calls_from_book
    echo "PASS: desktop book scripts"
    ;;
  pdf-text)
    node "$(dirname "$0")/text_pdf.mjs" "$work/glyphs.pdf"
    import_book "$work/glyphs.pdf" Glyphs
    use_reader_ui "$book"
    start_program
    # 2.5 s after the page shows, the reader keeps a picture of it: {"kind":"picture","picture":"data:…"}.
    snapshot="$data/page-snapshots/$book.json"
    if ! wait_until 'grep -qF "\"kind\":\"picture\"" "$snapshot" 2>/dev/null' 120; then
      "$probe" shot Tomelin "$artifacts/pdf-text-window.png" >/dev/null || true
      fail "the reader kept no picture of the PDF's page (window: $artifacts/pdf-text-window.png)"
    fi
    stop_program
    grep -oE 'base64,[A-Za-z0-9+/=]+' "$snapshot" | cut -d, -f2 | base64 -d >"$artifacts/pdf-text-page.jpg"
    pdftoppm -png -r 72 -singlefile "$work/glyphs.pdf" "$work/poppler"
    alike=$("$probe" likeness "$artifacts/pdf-text-page.jpg" "$work/poppler.png")
    echo "likeness to poppler's page: $alike (picture: $artifacts/pdf-text-page.jpg)"
    awk -v v="$alike" 'BEGIN { exit !(v >= 0.9) }' || fail "the page does not show the PDF's text ($alike)"
    echo "PASS: desktop PDF text"
    ;;
  page-curl)
    make_book "$work/plain.epub" plain
    import_book "$work/plain.epub"
    # The Pomodoro prompt shown when the reader opens is a dialog over the page, which makes turns plain.
    "$cli" exec '{"name": "pomodoro.setReminder", "args": {"on": false}}' >/dev/null
    use_reader_ui "$book&turn=curl"
    start_program
    results="$data/curl-results.json"
    wait_until '[ -e "$results" ]' 120 || fail "the reader never turned its page"
    echo "results: $(cat "$results")"
    for expected in '"available":true' '"shown":["block","none"]' '"before":1,"after":2' '"errors":[]'; do
      grep -qF -- "$expected" "$results" || fail "expected $expected"
    done
    echo "PASS: desktop page curl"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
