# The C and C++ files under the layout in .clang-format, and its check and application.
# Sourced by scripts/test and scripts/format.
kvn_format_files() {
  git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp'
}

# Prints each file whose layout differs and returns 1 when any does. Forty files to a
# clang-format: started once per file it spent twenty times the CPU starting (three CPU-minutes
# for the tree). Only when a batch fails is each file checked alone, to name it.
kvn_check_format() {
  local bad
  if kvn_format_files | xargs -r -P "$(nproc)" -n 40 clang-format --dry-run --Werror >/dev/null 2>&1; then
    return 0
  fi
  bad=$(kvn_format_files | xargs -r -P "$(nproc)" -I{} \
        sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' _ {} | sort)
  if [ -n "$bad" ]; then
    echo "layout differs from .clang-format (scripts/format applies it):"
    echo "$bad" | sed 's/^/  /'
    return 1
  fi
  return 0
}

kvn_apply_format() {
  kvn_format_files | xargs -r -P "$(nproc)" -n 20 clang-format -i
}
