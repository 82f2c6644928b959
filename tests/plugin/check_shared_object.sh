#!/usr/bin/env bash
# Checks what a built zov_fota.so shows the dynamic linker: the libraries it
# needs and the symbols it exports, its record under the name RECORD and no
# other.
# usage: check_shared_object.sh SO READELF RECORD [--sanitized]
# (--sanitized: leave out what the sanitizers add: their runtimes, libstdc++
# for clang's UBSan, their symbols and the type info of function types)
set -euo pipefail
so=$1 readelf=$2 record=$3 sanitized=${4:-}
fail=0

needed=$("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if [ -n "$sanitized" ]; then
  needed=$(grep -v -E '^lib(asan|ubsan|lsan|tsan|stdc\+\+)\.so' <<<"$needed" || true)
fi
expected=$(printf '%s\n' libblobmsg_json.so.20240329 libc.so.6 libjson-c.so.5 libubox.so.20240329 | sort)
if [ "$needed" != "$expected" ]; then
  echo "NEEDED differs:"; diff <(echo "$expected") <(echo "$needed") || true
  fail=1
fi

# Defined, global, default-visibility symbols of the dynamic table.
exports=$("$readelf" --dyn-syms -W "$so" |
  awk '$5 != "LOCAL" && $6 == "DEFAULT" && $7 != "UND" && $8 != "" {print $8}' |
  sed 's/@.*//' | sort -u)
if [ -n "$sanitized" ]; then
  exports=$(grep -v -E '^(__(asan|ubsan|lsan|sanitizer|odr_asan)|_ZT[IS])' <<<"$exports" || true)
fi
expected_exports=$(printf '%s\n' INFO_OBJ MODEMS_OBJ PROC_OBJ "$record" | sort)
if [ "$exports" != "$expected_exports" ]; then
  echo "exported symbols differ:"; diff <(echo "$expected_exports") <(echo "$exports") || true
  fail=1
fi

[ "$fail" = 0 ] && echo "NEEDED and exports as expected: $(echo $needed) / $(echo $exports)"
exit "$fail"
