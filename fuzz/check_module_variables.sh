#!/usr/bin/env bash
# check_module_variables.sh "KNOWN NAMES" OBJECT...: fails, naming them, when the module's
# objects define writable variables (in .data or .bss) beyond the known ones. Names that begin
# with __ are the sanitizers' and the fuzzer's own.
set -euo pipefail
known=$1
shift
unknown=$(nm --defined-only --format=sysv "$@" 2>/dev/null |
          awk -F'|' '$7 ~ /^\.(data|bss)($|\.)/ && $7 !~ /^\.data\.rel\.ro/ {
                       gsub(/ /, "", $1); print $1 }' |
          grep -v -e '^__' -e '^DW\.ref\.' | c++filt | sort -u |
          grep -vxF -f <(tr ' ' '\n' <<<"$known" | sed '/^$/d') || true)
if [ -n "$unknown" ]; then
  echo "module variables that fuzz/commands_fuzzer.cpp does not reset between inputs:" >&2
  echo "$unknown" >&2
  exit 1
fi
