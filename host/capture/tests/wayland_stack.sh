#!/usr/bin/env bash
# A headless Wayland desktop with the screen-cast portal, for the Wayland capture tests:
# sway on the headless backend, PipeWire with WirePlumber, xdg-desktop-portal with its wlroots
# backend choosing the one output by itself, and a client window that animates. Runs the
# given command inside it and takes it all down afterwards; the command's status is ours.
#
# With STACK_PORTAL set to a program, that program stands in for the portal and the desktop
# (no compositor; PipeWire and WirePlumber still run). Debian 12's wlroots portal casts only
# where the compositor has a GPU render node, which headless machines lack: scripts/setup
# builds one that casts on shared memory too, given here as STACK_PORTAL_WLR (Debian's is the
# default).
#
# Run it as an unprivileged user (wlroots refuses root) inside a private session bus, with an
# XDG_RUNTIME_DIR that user owns (mode 0700):
#   XDG_RUNTIME_DIR=/tmp/x setpriv --reuid=65534 --regid=65534 --clear-groups \
#       dbus-run-session -- wayland_stack.sh <command...>
set -uo pipefail
: "${XDG_RUNTIME_DIR:?XDG_RUNTIME_DIR must be set}"
[ "$(id -u)" -ne 0 ] || { echo "wayland_stack: run as an unprivileged user" >&2; exit 2; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "wayland_stack: no session bus" >&2; exit 2; }

home="$XDG_RUNTIME_DIR/home"
mkdir -p "$home/.config/sway" "$home/.config/xdg-desktop-portal-wlr" "$home/.config/xdg-desktop-portal"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
log="$XDG_RUNTIME_DIR/stack.log"
: >"$log"
unset DISPLAY WAYLAND_DISPLAY

cat >"$XDG_CONFIG_HOME/sway/config" <<'CONF'
output HEADLESS-1 resolution 640x360 position 0 0
default_border none
CONF
# No frame-rate cap of the portal's own (its default): it copies the screen as often as the
# output refreshes. A cap below the recording's rate left changes on the screen uncopied
# until the cap let the next copy go, up to a frame of the cap late (33 ms at 30).
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<'CONF'
[screencast]
output_name=HEADLESS-1
chooser_type=none
CONF
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf" <<'CONF'
[preferred]
default=wlr
CONF

pids=()
cleanup() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p="${pids[i]}"
    kill "$p" 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT

# Waits up to 10 s for a condition.
await() {
  for _ in $(seq 100); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "wayland_stack: gave up waiting for: $*" >&2
  tail -30 "$log" >&2
  return 1
}
has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

start_media() {
  pipewire >>"$log" 2>&1 &
  pids+=($!)
  await test -S "$XDG_RUNTIME_DIR/pipewire-0" || exit 1
  wireplumber >>"$log" 2>&1 &
  pids+=($!)
}

# With STACK_SOUND set: a sound server of the session's own with a "tone" sink that a 440 Hz
# tone plays into, its monitor muted (the A/V sync test unmutes it; the sync benchmark's marks
# through pacmd, which needs the server's command socket).
has_tone() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }
start_sound() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-level=error \
    --load=module-native-protocol-unix --load=module-cli-protocol-unix --load="module-null-sink sink_name=speakers" \
    --load="module-null-sink sink_name=tone" >>"$log" 2>&1 &
  pids+=($!)
  await pactl info >/dev/null || exit 1
  pactl set-source-mute tone.monitor 1
  ffmpeg -v error -nostdin -re -f lavfi -i sine=frequency=440:sample_rate=48000 -t 120 -ac 2 -f s16le - 2>>"$log" |
    pacat --latency-msec=20 --device=tone --rate=48000 --channels=2 --format=s16le >>"$log" 2>&1 &
  pids+=($!)
  await has_tone || exit 1
}

if [ -n "${STACK_PORTAL:-}" ]; then
  start_media
  [ -z "${STACK_SOUND:-}" ] || start_sound
  "$STACK_PORTAL" >>"$log" 2>&1 &
  pids+=($!)
  await has_name org.freedesktop.portal.Desktop || exit 1
  "$@"
  status=$?
  [ "$status" -eq 0 ] || tail -30 "$log" >&2
  exit "$status"
fi

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$XDG_CONFIG_HOME/sway/config" >>"$log" 2>&1 &
pids+=($!)
await compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" >/dev/null || exit 1
WAYLAND_DISPLAY="$(basename "$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | head -1)")"
export WAYLAND_DISPLAY
await compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null || exit 1
SWAYSOCK="$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -1)"
export SWAYSOCK

start_media
[ -z "${STACK_SOUND:-}" ] || start_sound

# Services the bus starts on demand see this environment too.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_CONFIG_HOME HOME \
  XDG_RUNTIME_DIR >>"$log" 2>&1
"${STACK_PORTAL_WLR:-/usr/libexec/xdg-desktop-portal-wlr}" -l "${STACK_PORTAL_LOG:-ERROR}" >>"$log" 2>&1 &
pids+=($!)
await has_name org.freedesktop.impl.portal.desktop.wlr || exit 1
/usr/libexec/xdg-desktop-portal -r >>"$log" 2>&1 &
pids+=($!)
await has_name org.freedesktop.portal.Desktop || exit 1

# Something on the screen that changes every frame.
SDL_VIDEODRIVER=wayland SDL_AUDIODRIVER=dummy ffplay -hide_banner -loglevel error -an -f lavfi \
  -i "testsrc2=size=640x360:rate=30" >>"$log" 2>&1 &
pids+=($!)
client=$!
# On the screen before the command starts.
has_client() { swaymsg -t get_tree -r 2>/dev/null | grep -q "\"pid\": $client,"; }
await has_client || exit 1

# With STACK_FLASH_AFTER_MS (and STACK_SOUND): that long after the command starts, the client
# window leaves the screen (the compositor hides it at once, showing the empty desktop) as the
# tone's monitor is unmuted: picture and sound change together.
if [ -n "${STACK_FLASH_AFTER_MS:-}" ]; then
  (
    sleep "$(awk -v ms="$STACK_FLASH_AFTER_MS" 'BEGIN { print ms / 1000 }')"
    swaymsg -q move scratchpad >>"$log" 2>&1 &
    pactl set-source-mute tone.monitor 0 >>"$log" 2>&1
    wait
  ) &
  pids+=($!)
fi

# The pointer goes round a circle of radius 100 about (320, 180), 20 steps a second.
(
  while true; do
    for step in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39; do
      read -r x y < <(awk -v s="$step" 'BEGIN { t = 2 * 3.14159265 * s / 40; printf "%d %d\n", 320 + 100 * cos(t), 180 + 100 * sin(t) }')
      swaymsg -q seat seat0 cursor set "$x" "$y" >>"$log" 2>&1
      sleep 0.05
    done
  done
) &
pids+=($!)

"$@"
status=$?
[ "$status" -eq 0 ] || tail -30 "$log" >&2
exit "$status"
