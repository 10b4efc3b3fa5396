#!/usr/bin/env bash
# Runs a command against a real Secret Service of its own: a private session bus with an unlocked
# GNOME Keyring, in a throw-away HOME and XDG_RUNTIME_DIR (mode 700), so the user's own keyring is
# never touched and nothing is left behind. The command sees TAVO_TEST_KEYRING=1.
#   tests/support/with-keyring.sh <command> [arguments...]
# Exits 77 (a skip for ctest) when dbus-run-session or gnome-keyring-daemon is missing.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavo-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export TAVO_TEST_KEYRING=1
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# The keyring daemon leaves with the bus when the command ends. Not exec'd, so that the trap
# above removes the scratch folder afterwards.
status=0
dbus-run-session -- bash -c '
  eval "$(printf tavo-test | gnome-keyring-daemon --unlock --components=secrets)"
  exec "$@"' with-keyring "$@" || status=$?
exit "$status"
