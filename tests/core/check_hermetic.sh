#!/usr/bin/env bash
# The core promises no system calls, no allocation and no writable globals.
# Checked on the built archives themselves: every symbol they leave undefined
# must be one of the memory primitives the compiler may call for copies and
# fills, and no object may carry bytes in a writable data section.
#   check_hermetic.sh NM OBJDUMP ARCHIVE...
set -euo pipefail
nm_tool=$1 objdump_tool=$2
shift 2
allowed='^(memcpy|memmove|memset|memcmp|_GLOBAL_OFFSET_TABLE_|__x86\.get_pc_thunk\..*)$'
status=0
for archive in "$@"; do
  # An object may call into another object of the same archive.
  defined=$("$nm_tool" --defined-only "$archive" | awk 'NF == 3 {print $3}' | sort -u)
  undefined=$("$nm_tool" -u "$archive" | awk 'NF == 2 && $1 == "U" {print $2}' | sort -u |
    comm -23 - <(echo "$defined"))
  for symbol in $undefined; do
    if ! [[ $symbol =~ $allowed ]]; then
      echo "$archive: references $symbol, which the core must not use" >&2
      status=1
    fi
  done
  # .data.rel.ro is read-only once relocated; anything else of .data, .bss or
  # thread-local storage is state shared between calls.
  writable=$("$objdump_tool" -h "$archive" | awk '
    /^[^ ]+\.o:/ { object = $1 }
    $2 ~ /^\.(data|bss|tdata|tbss)/ && $2 !~ /^\.data\.rel\.ro/ && $3 != "00000000" && $3 !~ /^0+$/ {
      print object " " $2 " " $3 }')
  if [ -n "$writable" ]; then
    echo "$archive: writable data (object, section, size in hex):" >&2
    echo "$writable" >&2
    status=1
  fi
  # Static constructors would be hidden globals too.
  if "$objdump_tool" -h "$archive" | awk '{print $2}' | grep -qE '^\.(init_array|ctors)'; then
    echo "$archive: has static constructors" >&2
    status=1
  fi
done
exit $status
