#!/usr/bin/env bash
# Sets everything up, builds the release programs and runs tovconfd in the foreground on the
# example installation, laid out in a fresh temporary directory. Ctrl-C stops the daemon and
# removes the directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
# Only what the example runs: the tests and benchmarks are not needed for it.
cmake --build build/release --target tovconfd tovcli tovconf_cli tovconf_cli_compat \
  build_reftree_cache

repo=$(pwd)
bin=$repo/build/release
examples=$repo/examples
tovcli=$bin/tovraneconf/tovcli

# The value of a `key = "text"` line of the example settings.
setting() {
  local value
  value=$(sed -n -E "s/^$1[[:space:]]*=[[:space:]]*\"([^\"]*)\".*/\1/p" "$examples/tovconfd.conf")
  if [ -z "$value" ]; then
    echo "run: no $1 in $examples/tovconfd.conf" >&2
    exit 1
  fi
  printf '%s\n' "$value"
}

# The temporary directory stands in for the device's root: every installed path P lives at
# "$root/P".
root=$(mktemp -d -t tovconf.XXXXXX)
cleanup() { rm -rf "$root"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

under_root() {
  case $1 in
    /*) printf '%s\n' "$root$1" ;;
    *) printf '%s\n' "$root/$1" ;;
  esac
}

config_dir=$(setting config_dir)
reftree_dir=$(setting reftree_dir)
session_dir=$(setting session_dir)
program_dir=$(setting program_dir)
socket_setting=$(setting socket)
reference_tree=$(setting reference_tree)
primary_config=$(setting primary_config)
fallback_config=$(setting fallback_config)

config_dir=$(under_root "$config_dir")
reftree_dir=$(under_root "$reftree_dir")
session_dir=$(under_root "$session_dir")
validators_dir=$(under_root "$program_dir")/validators
socket=$(under_root "$socket_setting")
settings=$root/etc/tovrane/tovconfd.conf

mkdir -p "$config_dir" "$reftree_dir" "$session_dir" "$validators_dir" \
  "$(dirname "$socket")" "$(dirname "$settings")"
"$bin/tovrane1-config/build_reftree_cache" "$examples/interface-definitions" \
  "$reftree_dir/$reference_tree"
cp "$examples/config.boot" "$config_dir/$primary_config"
cp "$examples/config.fallback" "$config_dir/$fallback_config"
cp -p "$examples"/validators/* "$validators_dir/"

# The daemon puts --base-path only in front of program_dir, data_dir and socket; the other
# directories it uses as they stand, so they are moved under the root here.
ROOT=$root awk '
  /^(config_dir|reftree_dir|session_dir)[[:space:]]*=[[:space:]]*"/ {
    quote = index($0, "\"")
    slash = substr($0, quote + 1, 1) == "/" ? "" : "/"
    $0 = substr($0, 1, quote) ENVIRON["ROOT"] slash substr($0, quote + 1)
  }
  { print }
' "$examples/tovconfd.conf" >"$settings"

q() { printf '%q' "$1"; }
cli="$(q "$tovcli") --socket $(q "$socket")"
cat <<EOF

Example installation in $root
Socket: $socket

In a second shell, set up a session and keep its token:
  token=\$($cli --setup-session); echo "\$token"
Get values and list the interfaces of the configuration:
  $cli --token "\$token" --get-value --path "system host-name"; echo
  $cli --token "\$token" --get-values --path "system name-server"; echo
  $cli --token "\$token" --list-children --path "interfaces ethernet"; echo
Show the session's pending changes (tovcli makes none, so this prints nothing):
  $cli --token "\$token" --show-config
Validate a path (the second address is refused by the ipv4-prefix validator):
  $cli --token "\$token" --validate --path "interfaces ethernet eth1 address 192.0.2.20/24" && echo valid
  $cli --token "\$token" --validate --path "interfaces ethernet eth1 address 192.0.2.300/24"

Starting tovconfd; Ctrl-C stops it and removes $root.
EOF
"$bin/tovraneconf/tovconfd" --no-daemon --config "$settings" --base-path "$root"
