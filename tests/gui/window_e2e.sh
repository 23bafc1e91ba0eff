#!/usr/bin/env bash
# The real window on a virtual display: the stored project reopens at start,
# a click on the run button exports it end to end with real ffmpeg, the
# finish handler records the export in the recent list, the window frame
# stored before the start is where the window opened, a move is saved, and
# closing the window ends the program with status 0.
#
#   window_e2e.sh <orvane-tavel> <make_demo_project> <artifact folder>
#
# Needs Xvfb, xdotool and ffmpeg; exits 77 (skipped) without them. Leaves
# window-start.png and window-result.png in the artifact folder.
set -euo pipefail

bin=$1
demo=$2
artifacts=$3

for tool in Xvfb xdotool ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/app: /' "$work/app.log" >&2
  exit 1
}

# A free display number from the server itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

"$demo" "$work/ShootA" --clips 3 --seconds 8 --size 320x180 >/dev/null

# Frame in the stored convention (y upward from the bottom of the main
# screen): top-left corner at (100, 50) on a 1280x900 screen.
config="$work/config/ORVANE/tavel-tools"
mkdir -p "$config"
cat >"$config/settings.json" <<JSON
{"lang": "en", "theme": "light", "project": "$work/ShootA",
 "frame_x": 100, "frame_y": 230, "width": 560, "height": 620}
JSON

XDG_CONFIG_HOME="$work/config" HOME="$work" "$bin" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 20 xdotool search --sync --name '^Tavel Tools$' | head -1) || fail "no window appeared"
sleep 3  # the page loads and boots
geometry=$(xdotool getwindowgeometry --shell "$window")
eval "$geometry"
[ "$X" = 100 ] && [ "$Y" = 50 ] || fail "window opened at $X,$Y instead of the stored 100,50"
[ "$WIDTH" = 560 ] && [ "$HEIGHT" = 620 ] || fail "window is ${WIDTH}x$HEIGHT instead of 560x620"
ffmpeg -loglevel error -y -f x11grab -video_size 1280x900 -i "$DISPLAY" -frames:v 1 "$artifacts/window-start.png"

# The run button spans the window below the project card.
xdotool mousemove --window "$window" 280 298 click 1

xml="$work/ShootA/TAVEL_TOOLS/ShootA.xml"
for _ in $(seq 120); do
  if [ -f "$xml" ] && grep -q '"exported_at": "2' "$config/settings.json"; then break; fi
  sleep 0.5
done
[ -f "$xml" ] || fail "no XML after the click"
grep -q '"exported_at": "2' "$config/settings.json" || fail "the export is not in the recent list"
grep -q "\"xml\": \"$xml\"" "$config/settings.json" || fail "the recent entry does not name the XML"
sleep 1
ffmpeg -loglevel error -y -f x11grab -video_size 1280x900 -i "$DISPLAY" -frames:v 1 "$artifacts/window-result.png"
kill -0 "$app_pid" || fail "the program ended"

# Moved to (200, 80): saved as y = 900 - (80 + 620) in the stored convention.
xdotool windowmove --sync "$window" 200 80
sleep 1
grep -q '"frame_x": 200' "$config/settings.json" || fail "the move was not saved"
grep -q '"frame_y": 200' "$config/settings.json" || fail "the move was not saved in y-up coordinates"

# Closed like the close button does; not busy, so no question.
python3 "$(dirname "$0")/x11_close.py" "$window"
status=0
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit status $status after closing"
echo "ok: exported $xml, frame saved, closed with status 0"
