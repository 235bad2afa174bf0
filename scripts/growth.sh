#!/usr/bin/env bash
# Runs the growth families of the fuzz targets: each family of input shapes from past fault
# reports (fuzz/families/<name>/<family>.fam) is made at its size n and at 4n and read in one
# process by the target's own reader calls; a family fails when CPU time, bytes allocated or
# bytes held grow more than 6 times (work that follows the input grows 4 times; a CPU ratio past
# that is measured again, with more runs, and then counts only if 4n to 16n is past it too).
# Every family prints its sizes and ratios.
# Usage: scripts/growth.sh [NAME | NAME/FAMILY ...]
#   NAME    a target (yaml or fuzz_yaml): all of its families; default: every target that has some
#   FAMILY  one family file's name, with or without .fam
# Builds the targets as scripts/fuzz.sh does (build/fuzz).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
families="$root/fuzz/families"

runs=()  # target<TAB>path
if [ $# -eq 0 ]; then
  for d in "$families"/*/; do runs+=("$(basename "$d")	${d%/}"); done
fi
for arg in "$@"; do
  name="${arg%%/*}"
  name="${name#fuzz_}"
  path="$families/$name"
  if [ "$arg" != "${arg#*/}" ]; then path="$path/${arg#*/}"; path="${path%.fam}.fam"; fi
  if [ ! -e "$path" ]; then
    echo "growth.sh: no family $path" >&2
    exit 2
  fi
  runs+=("$name	$path")
done

targets=()
for r in "${runs[@]}"; do targets+=("fuzz_${r%%	*}"); done
FUZZ_BUILD_ONLY=1 bash "$root/scripts/fuzz.sh" 1 "${targets[@]}"

failed=0
for r in "${runs[@]}"; do
  t="fuzz_${r%%	*}"
  TARMEL_GROWTH="${r#*	}" "$root/build/fuzz/fuzz/$t" || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "growth: a family grew faster than its input or passed its cost bound (see above)" >&2
  exit 1
fi
echo "growth: every family grew with its input, within its cost bounds"
