# What with-gnome.sh, with-sway.sh and with-kde.sh share, sourced by each after it defines skip():
#
#   session_as_user "$0" "$@"   as root: runs the script again as the system user glimmerframe-wl
#                               (created on first use) and exits with its status; else returns
#   session_begin NAME          a private runtime folder ($run) and the XDG variables; every
#                               process recorded in pids+=() or left carrying the session's
#                               XDG_RUNTIME_DIR is ended by its id when the script exits
#   session_services            the session bus and PipeWire (with WirePlumber where installed)
#   wait_for SECONDS cmd…       until cmd succeeds; fails after SECONDS
#   has_name NAME               whether NAME has an owner on the session bus
#   descendants PID             the children of PID, theirs first
#
# python is the distribution's Python, which has its D-Bus module (not one a version manager put
# first on the PATH).
python=/usr/bin/python3

session_as_user() {
  [ "$(id -u)" = 0 ] || return 0
  local user=glimmerframe-wl home passed=() name status
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" ||
    skip "cannot create the user $user"
  home=$(mktemp -d /tmp/glimmerframe-wl-home.XXXXXX)
  chown "$user": "$home"
  while IFS='=' read -r name _; do passed+=("$name=${!name}"); done < <(env | grep -E '^(GLIMMERFRAME_[A-Z_]*|[ALTU]SAN_OPTIONS)=')
  runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "${passed[@]}" "$@"
  status=$?
  rm -rf "$home"
  exit $status
}

wait_for() { local end=$(( $(date +%s) + $1 )); shift; until "$@"; do [ "$(date +%s)" -ge "$end" ] && return 1; sleep 0.1; done; }
has_name() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
               "string:$1" 2>/dev/null | grep -q 'boolean true'; }
descendants() { local p; for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do descendants "$p"; echo "$p"; done; }

# Those that left the tree (services that detach): every process of ours whose environment
# names this session's runtime folder.
session_processes() {
  local p
  for p in $(ps -o pid= -u "$(id -u)"); do
    [ "$p" = $$ ] && continue
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$run/xdg" && echo "$p"
  done
}

# Ends every process this script started, and their children, by id: the bus's activated
# services and the compositor's helpers are children of what we started.
session_end() {
  local all=() p
  for p in "${pids[@]}"; do all+=($(descendants "$p") "$p"); done
  all+=($(session_processes))
  [ ${#all[@]} -gt 0 ] && kill "${all[@]}" 2>/dev/null
  for _ in $(seq 30); do
    local left=0; for p in "${all[@]}"; do kill -0 "$p" 2>/dev/null && left=1; done
    [ $left = 0 ] && break; sleep 0.1
  done
  [ ${#all[@]} -gt 0 ] && kill -9 "${all[@]}" 2>/dev/null
  rm -rf "$run"
}

session_begin() {
  run=$(mktemp -d "/tmp/glimmerframe-$1.XXXXXX")
  chmod 700 "$run"
  pids=()
  trap session_end EXIT
  mkdir -p "$run/config" "$run/data" "$run/cache" "$HOME/Pictures"; mkdir -m 700 "$run/xdg"
  export XDG_RUNTIME_DIR=$run/xdg XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus XDG_SESSION_TYPE=wayland
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
}

session_services() {
  dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$run/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || skip "the session bus did not start"
  pipewire >"$run/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for 5 test -S "$XDG_RUNTIME_DIR/pipewire-0" || skip "PipeWire did not start"
  command -v wireplumber >/dev/null && { wireplumber >"$run/wireplumber.log" 2>&1 & pids+=($!); }
}

# Starts the desktop portal beside the desktop's own backend (binary, bus name), once the
# compositor's variables are known to the bus's activated services.
session_portal() {
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR \
    XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SYSTEM_BUS_ADDRESS SWAYSOCK 2>/dev/null
  "$1" >"$run/portal-backend.log" 2>&1 &
  pids+=($!)
  wait_for 10 has_name "$2" || skip "$(basename "$1") did not start"
  /usr/libexec/xdg-desktop-portal >"$run/portal.log" 2>&1 &
  pids+=($!)
  wait_for 10 has_name org.freedesktop.portal.Desktop || skip "xdg-desktop-portal did not start"
}
