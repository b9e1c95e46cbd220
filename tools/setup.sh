#!/usr/bin/env bash
# Shared by ./run and ./test: install what is missing, configure once, build incrementally.
# Usage: tools/setup.sh [build-dir] [extra cmake args...]
#            everything: the packages of the list's first part and of [tests]; every target
#        tools/setup.sh --program [build-dir]
#            what runs: the packages of the first part only; the program, tavrin-cli and psu-sim
#        tools/setup.sh --packages GROUP   only install the missing packages of a [GROUP] of the list
# ./run and ./test share build/: a tree configured by --program has no tests or benchmarks, and
# the next full set-up turns them on in the same tree, so nothing is compiled twice.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=all
groups=("" tests)
case "${1:-}" in
--packages)
  mode=packages
  groups=("${2:?group name}")
  ;;
--program)
  mode=program
  groups=("")
  shift
  ;;
esac
build=${1:-"$root/build"}
shift || true

wanted() {
  local group
  for group in "${groups[@]}"; do
    [ "$group" = "$1" ] && return 0
  done
  return 1
}

missing=()
current=""
while read -r line; do
  pkg=${line%%#*}
  pkg=${pkg//[[:space:]]/}
  # "[name]" starts a group of the list.
  if [[ $pkg =~ ^\[(.*)\]$ ]]; then
    current=${BASH_REMATCH[1]}
    continue
  fi
  [ -n "$pkg" ] || continue
  wanted "$current" || continue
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

[ "$mode" != packages ] || exit 0

# The value of a cache entry of the tree ("" when it has none).
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null
}

if [ "$mode" = program ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      -DTAVRIN_BENCH=OFF
  fi
  cmake --build "$build" -j "$(nproc)" --target tavrin-assistant tavrin-cli psu-sim
  exit 0
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
elif [ "$(cached BUILD_TESTING)" = OFF ] && [ "$(cached TAVRIN_BENCH)" = OFF ] && [ $# -eq 0 ]; then
  # A tree that ./run configured for the program alone: the tests and benchmarks join it.
  cmake "$build" -DBUILD_TESTING=ON -DTAVRIN_BENCH=ON
fi
cmake --build "$build" -j "$(nproc)"
