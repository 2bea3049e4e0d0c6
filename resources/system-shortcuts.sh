#!/bin/bash
# Turns the desktop's own screenshot shortcuts off or back on, so that
# Glimmerframe's shortcut reaches Glimmerframe.
#
#   system-shortcuts.sh disable   empties every screenshot key binding
#   system-shortcuts.sh enable    puts them back
#
# The bindings are GSettings keys: GNOME Shell's, and the media keys of older
# GNOME settings daemons. Only schemas and keys that exist on this desktop are
# touched. A binding the user had changed is remembered when it is turned off
# and comes back as it was; the others are reset to the desktop's defaults.
# Turning off twice, then on twice, leaves the bindings as they were.
#
# Prints a short report; exits 0 on success, 1 when a change failed, 2 on a
# wrong argument and 3 when this desktop has none of the bindings.
set -u

action=${1:-}
case "$action" in
  disable | enable) ;;
  *)
    echo "usage: system-shortcuts.sh disable|enable"
    exit 2
    ;;
esac

if ! command -v gsettings >/dev/null 2>&1; then
  echo "gsettings is not installed, so the desktop's screenshot shortcuts can't be changed"
  exit 3
fi

bindings=(
  "org.gnome.shell.keybindings screenshot"
  "org.gnome.shell.keybindings screenshot-window"
  "org.gnome.shell.keybindings show-screenshot-ui"
  "org.gnome.shell.keybindings show-screen-recording-ui"
  "org.gnome.settings-daemon.plugins.media-keys screenshot"
  "org.gnome.settings-daemon.plugins.media-keys window-screenshot"
  "org.gnome.settings-daemon.plugins.media-keys area-screenshot"
  "org.gnome.settings-daemon.plugins.media-keys screenshot-clip"
  "org.gnome.settings-daemon.plugins.media-keys window-screenshot-clip"
  "org.gnome.settings-daemon.plugins.media-keys area-screenshot-clip"
  "org.gnome.settings-daemon.plugins.media-keys screencast"
)

saved="${XDG_CONFIG_HOME:-$HOME/.config}/quorvex/desktop-screenshot-shortcuts.saved"

# The remembered value of a schema's key, from lines "schema<TAB>key<TAB>value".
remembered() {
  [ -f "$saved" ] || return 1
  awk -F '\t' -v s="$1" -v k="$2" '$1 == s && $2 == k { print $3; found = 1; exit } END { exit !found }' "$saved"
}

remember() {
  forget "$1" "$2" && mkdir -p "$(dirname "$saved")" && printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$saved"
}

forget() {
  [ -f "$saved" ] || return 0
  local rest
  rest=$(awk -F '\t' -v s="$1" -v k="$2" '!($1 == s && $2 == k)' "$saved") || return 1
  if [ -n "$rest" ]; then
    printf '%s\n' "$rest" >"$saved"
  else
    rm -f "$saved"
  fi
}

is_empty() {
  case "$1" in
    "[]" | "@as []" | "['']" | "''" | '""') return 0 ;;
    *) return 1 ;;
  esac
}

declare -A schema_keys=()
found=0
changed=0
failed=0
for binding in "${bindings[@]}"; do
  schema=${binding% *}
  key=${binding#* }
  if [ -z "${schema_keys[$schema]+set}" ]; then
    schema_keys[$schema]=$(gsettings list-keys "$schema" 2>/dev/null) || schema_keys[$schema]=""
  fi
  grep -qxF -- "$key" <<<"${schema_keys[$schema]}" || continue
  found=$((found + 1))

  # Only the value: warnings on standard error must not become part of it.
  current=$(gsettings get "$schema" "$key" 2>/dev/null) || {
    echo "couldn't read $schema $key: $(gsettings get "$schema" "$key" 2>&1 >/dev/null)"
    failed=$((failed + 1))
    continue
  }
  if [ "$action" = disable ]; then
    is_empty "$current" && continue
    case "$(gsettings range "$schema" "$key" 2>/dev/null)" in
      "type s") empty="''" ;;
      *) empty="[]" ;;
    esac
    # A binding of the user's own is remembered before the change, so that
    # nothing they had is lost; one at the desktop's default (what a backend
    # without stored values answers) is simply reset later.
    default=$(GSETTINGS_BACKEND=memory gsettings get "$schema" "$key" 2>/dev/null) || default=""
    if [ "$current" = "$default" ]; then
      forget "$schema" "$key"
    elif ! remember "$schema" "$key" "$current"; then
      echo "couldn't remember $schema $key in $saved"
      failed=$((failed + 1))
      continue
    fi
    if ! error=$(gsettings set "$schema" "$key" "$empty" 2>&1); then
      echo "couldn't turn off $schema $key: $error"
      failed=$((failed + 1))
    elif ! is_empty "$(gsettings get "$schema" "$key" 2>/dev/null)"; then
      # gsettings reports success even when the settings service did not keep the change.
      echo "couldn't turn off $schema $key: the settings service did not keep the change${error:+ ($error)}"
      failed=$((failed + 1))
    else
      changed=$((changed + 1))
    fi
  else
    # A binding that holds keys again (set by hand meanwhile) is left alone.
    is_empty "$current" || {
      forget "$schema" "$key"
      continue
    }
    if previous=$(remembered "$schema" "$key"); then
      error=$(gsettings set "$schema" "$key" "$previous" 2>&1)
    else
      error=$(gsettings reset "$schema" "$key" 2>&1)
    fi
    if [ $? -ne 0 ]; then
      echo "couldn't turn on $schema $key: $error"
      failed=$((failed + 1))
    elif is_empty "$(gsettings get "$schema" "$key" 2>/dev/null)" &&
      ! is_empty "$(GSETTINGS_BACKEND=memory gsettings get "$schema" "$key" 2>/dev/null)"; then
      echo "couldn't turn on $schema $key: the settings service did not keep the change${error:+ ($error)}"
      failed=$((failed + 1))
    else
      forget "$schema" "$key"
      changed=$((changed + 1))
    fi
  fi
done

if [ "$found" -eq 0 ]; then
  echo "This desktop has no GNOME screenshot shortcut settings (org.gnome.shell.keybindings or org.gnome.settings-daemon.plugins.media-keys)"
  exit 3
fi
if [ "$failed" -gt 0 ]; then
  exit 1
fi
if [ "$action" = disable ]; then
  echo "Turned off $changed screenshot shortcut(s); $found found."
else
  echo "Turned on $changed screenshot shortcut(s); $found found."
fi
exit 0
