#!/usr/bin/env bash
# Fails when a C++ file of the tree departs from the project's clang-format style. The generated
# Unicode table keeps the generator's own layout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cc' '*.h' | grep -v -e '^src/text/printable_table.h$' -e '^src/text/case_table.h$' | xargs clang-format --dry-run --Werror
