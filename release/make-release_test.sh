#!/usr/bin/env bash
# The release script on the current build: with a key made here, it writes an archive holding the program
# and the interface, a signature minisign accepts for that key only, and a manifest naming both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null
"$root/release/make-release" --no-build --build "$build" --secret-key "$work/key.sec" --url-base https://updates.example.org/files/ \
  --version 9.9.9 --notes "Faster pages." --out "$work/out" >/dev/null

archive="$work/out/tomelin-9.9.9-linux-$(uname -m).zip"
[ -f "$archive" ] || fail "no archive at $archive"
minisign -Vq -m "$archive" -x "$archive.minisig" -p "$work/key.pub" || fail "the signature does not verify"
if minisign -Vq -m "$archive" -x "$archive.minisig" -p "$work/other.pub" 2>/dev/null; then fail "another key verifies"; fi

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")
[ -x "$work/unpacked/tomelin" ] || fail "the archive's program is not executable"
[ -x "$work/unpacked/tomelin-cli" ] || fail "the archive's tool is not executable"
[ -f "$work/unpacked/ui/index.html" ] || fail "the archive has no interface"

node -e '
  const fs = require("fs")
  const [manifestFile, archive, sigFile] = process.argv.slice(1)
  const m = JSON.parse(fs.readFileSync(manifestFile, "utf8"))
  const platform = Object.keys(m.platforms)
  const fail = (why) => { console.error("FAIL: " + why); process.exit(1) }
  if (m.version !== "9.9.9" || m.notes !== "Faster pages.") fail("manifest version or notes")
  if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(m.pub_date)) fail("manifest date " + m.pub_date)
  const entry = m.platforms[platform[0]]
  if (entry.url !== "https://updates.example.org/files/" + require("path").basename(archive)) fail("url " + entry.url)
  if (Buffer.from(entry.signature, "base64").toString() !== fs.readFileSync(sigFile, "utf8")) fail("signature text")
' "$work/out/latest.json" "$archive" "$archive.minisig"
echo "release script: ok"
