#!/usr/bin/env bash
# Fails when a C++ file of src/ or tests/ is not formatted as .clang-format says.
# Usage: scripts/check-format.sh [clang-format binary]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
fmt="${1:-clang-format}"
find src tests \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 |
  sort -z | xargs -0 "$fmt" --dry-run -Werror
