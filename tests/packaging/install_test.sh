#!/usr/bin/env bash
# Installs the build into scratch prefixes and checks the layout from there:
# every resource the program looks for beside itself, the notices, `init`
# finding the template, and the self-test's packaged checks — without a
# bundled FFmpeg, with one chosen at install time (and after the prefix has
# moved), and a refused bundle that lacks ffprobe.
#
#   install_test.sh <build folder>
set -euo pipefail

build=$1
if ! command -v jq >/dev/null; then
  echo "skipped: jq is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
install_into() {
  cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1
}
# The self-test's JSON report; its exit status goes to $work/status.
selftest() {
  local status=0
  "$1/bin/orvane-tavel" cli selftest >"$work/report.json" || status=$?
  echo "$status" >"$work/status"
  jq -e . "$work/report.json" >/dev/null || fail "the self-test did not print JSON: $(cat "$work/report.json")"
}
expect() {
  local query=$1 want=$2
  local got
  got=$(jq -r "$query" "$work/report.json")
  [ "$got" = "$want" ] || fail "$query is '$got', expected '$want'"
}

# --- Plain install: the program uses the ffmpeg on PATH.
plain="$work/plain"
install_into "$plain" || fail "install failed: $(cat "$work/install.log")"
for file in bin/orvane-tavel \
  share/orvane-tavel/webui/index.html share/orvane-tavel/webui/style.css share/orvane-tavel/webui/js/main.js \
  share/orvane-tavel/data/script_sheet_v3.xlsx \
  share/applications/jp.orvane.TavelTools.desktop \
  lib/tavel-tools/THIRD_PARTY.md \
  lib/tavel-tools/licenses/nlohmann-json.copyright lib/tavel-tools/licenses/eigen.copyright \
  lib/tavel-tools/licenses/stb.copyright lib/tavel-tools/licenses/fonts-noto-cjk.copyright; do
  [ -f "$plain/$file" ] || fail "$file is not installed"
done
[ -x "$plain/bin/orvane-tavel" ] || fail "the program is not executable"
[ -e "$plain/lib/tavel-tools/bin" ] && fail "a tool folder was installed although no FFmpeg was bundled"
# Links into the source tree (as the build folder's page has) would break
# once the sources move.
links=$(find "$plain" -type l)
[ -z "$links" ] || fail "the installed tree holds links: $links"
ls "$plain"/share/orvane-tavel/webui/fonts/*.ttc >/dev/null 2>&1 || fail "the page's typefaces are not installed"

selftest "$plain"
expect .bundled true             # the desktop entry gives the application id
expect .frozen false
expect .ffmpeg.bundled false
expect .licenses.checked false

"$plain/bin/orvane-tavel" cli init "$work/NewShoot" >"$work/init.log" 2>&1 || fail "init failed: $(cat "$work/init.log")"
sheet=$(find "$work/NewShoot" -name '*.xlsx' | head -1)
[ -n "$sheet" ] || fail "init wrote no script sheet"
cmp -s "$sheet" "$plain/share/orvane-tavel/data/script_sheet_v3.xlsx" || fail "init did not copy the installed template"

# --- An LGPL FFmpeg build bundled at install time.
fake="$work/lgpl-ffmpeg"
mkdir -p "$fake"
cat >"$fake/ffmpeg" <<'SH'
#!/bin/sh
echo "ffmpeg is free software; you can redistribute it and/or modify"
echo "it under the terms of the GNU Lesser General Public License as published by"
echo "the Free Software Foundation; either version 2.1 of the License, or"
SH
cp "$fake/ffmpeg" "$fake/ffprobe"
chmod +x "$fake/ffmpeg" "$fake/ffprobe"

bundled="$work/bundled"
TAVEL_FFMPEG_DIR="$fake" install_into "$bundled" || fail "install with a bundle failed: $(cat "$work/install.log")"
[ -x "$bundled/lib/tavel-tools/bin/ffprobe" ] || fail "ffprobe was not bundled"
for prefix in "$bundled" "$work/moved"; do
  [ "$prefix" = "$work/moved" ] && mv "$bundled" "$prefix"
  selftest "$prefix"
  [ "$(cat "$work/status")" = 0 ] || fail "the self-test failed in $prefix: $(cat "$work/report.json")"
  expect .frozen true
  expect .ffmpeg.path "$prefix/lib/tavel-tools/bin/ffmpeg"
  expect .ffmpeg.bundled true
  expect .ffmpeg.lgpl true
  expect .licenses.checked true
  expect .licenses.dir "$prefix/lib/tavel-tools"
  expect '.licenses["LICENSE.ffmpeg"]' true
  expect '.licenses["THIRD_PARTY.md"]' true
done

# --- A bundle without ffprobe is refused with the reason.
rm "$fake/ffprobe"
if TAVEL_FFMPEG_DIR="$fake" install_into "$work/broken"; then
  fail "an incomplete FFmpeg bundle was installed"
fi
grep -q "has no ffprobe" "$work/install.log" || fail "the refusal does not say why: $(cat "$work/install.log")"
echo "ok: installed layout, notices, init and the self-test's packaged checks"
