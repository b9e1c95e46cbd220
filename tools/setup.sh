#!/usr/bin/env bash
# Shared by ./run and ./test: install what is missing, configure once, build incrementally.
# Usage: tools/setup.sh [build-dir] [extra cmake args...]
#        tools/setup.sh --packages GROUP   only install the missing packages of a [GROUP] of the list
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
group=""
if [ "${1:-}" = "--packages" ]; then
  group=${2:?group name}
fi
build=${1:-"$root/build"}
shift || true

missing=()
current=""
while read -r line; do
  pkg=${line%%#*}
  pkg=${pkg//[[:space:]]/}
  # "[name]" starts a group that is installed only when asked for by name.
  if [[ $pkg =~ ^\[(.*)\]$ ]]; then
    current=${BASH_REMATCH[1]}
    continue
  fi
  [ -n "$pkg" ] || continue
  [ "$current" = "$group" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < "$root/tools/debian-packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -z "$group" ] || exit 0

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build" -j "$(nproc)"
