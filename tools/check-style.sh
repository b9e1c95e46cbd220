#!/usr/bin/env bash
# The checks that keep the tree tidy, run by CI and by hand before a commit:
#  - formatting: every C++ file as the committed .clang-format writes it;
#  - naming: clang-tidy's readability-identifier-naming with the committed .clang-tidy, over the
#    sources in the build's compilation database (the Windows-only files are not in it).
# Usage: tools/check-style.sh [--changed [BASE]] [build-dir]
#   --changed  names are checked only in the sources changed since the merge base with BASE
#              (default main), and in the sources that include a changed header.
#   build-dir  a configured and built tree (default build/): clang-tidy reads its
#              compile_commands.json and the files generated there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

changed=""
if [ "${1:-}" = "--changed" ]; then
  shift
  changed=main
  if [ $# -gt 0 ] && git rev-parse -q --verify "$1^{commit}" >/dev/null; then
    changed=$1
    shift
  fi
fi
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")
jobs=$(nproc)
status=0
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# Tracked files and new ones not yet added, so a developer's check sees what the commit will hold.
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)

echo "-- formatting (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1))"
if ! printf '%s\0' "${sources[@]}" |
    xargs -0 -n 50 -P "$jobs" clang-format --dry-run -Werror 2>"$report"; then
  mapfile -t unformatted < <(grep -o '^[^:]*\.\(cpp\|h\):[0-9]*:[0-9]*: error' "$report" |
                             cut -d: -f1 | sort -u)
  echo "Not formatted as .clang-format says:"
  printf '  %s\n' "${unformatted[@]}"
  echo "Fix with:  clang-format -i ${unformatted[*]}"
  status=1
fi

echo "-- naming (clang-tidy readability-identifier-naming)"
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "No $database: build first with  tools/setup.sh \"$build\""
  exit 1
fi
# The project's own translation units in the database (generated moc and resource files are not).
mapfile -t units < <(grep -o '"file": *"[^"]*"' "$database" | sed 's/^"file": *"//; s/"$//' |
                     grep -E "^$root/(src|cli|sim|tests|bench|fuzz)/" | sort -u)
if [ -n "$changed" ]; then
  base=$(git merge-base HEAD "$changed")
  mapfile -t touched < <({ git diff --name-only "$base" -- '*.cpp' '*.h';
                           git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
  selected=()
  for unit in "${units[@]}"; do
    for file in "${touched[@]}"; do
      # A unit counts when it is the changed file or includes a changed header by its name.
      if [ "$unit" = "$root/$file" ] ||
         { [[ $file == *.h ]] && grep -q "#include \".*$(basename "$file")\"" "$unit"; }; then
        selected+=("$unit")
        break
      fi
    done
  done
  units=("${selected[@]+"${selected[@]}"}")
  echo "${#units[@]} translation units touched since $(git rev-parse --short "$base")"
fi
if [ ${#units[@]} -gt 0 ]; then
  if ! printf '%s\0' "${units[@]}" |
      xargs -0 -n 4 -P "$jobs" clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
        >"$report" 2>&1; then
    grep -E '(warning|error):' "$report" | sort -u
    echo "Rename as the message says (functions and methods in camelCase); clang-tidy can do it:"
    echo "  clang-tidy -p \"$build\" --fix <file.cpp>"
    status=1
  fi
fi

[ $status -eq 0 ] && echo "-- formatting and naming are clean"
exit $status
