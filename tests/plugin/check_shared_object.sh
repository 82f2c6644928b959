#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Checks what a built zov_fota.so shows the dynamic linker: the libraries it
# needs and the symbols it exports, its record under the name RECORD and no
# other.
# usage: check_shared_object.sh SO READELF RECORD LIBC [--sanitized]
# (LIBC: the C library's soname, libc.so.6 for glibc, libc.so for musl;
# --sanitized: leave out what the sanitizers add: their runtimes, libstdc++
# for clang's UBSan, their symbols and the type info of function types)
set -euo pipefail
so=$1 readelf=$2 record=$3 libc=$4 sanitized=${5:-}
fail=0

needed=$("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if [ -n "$sanitized" ]; then
  needed=$(grep -v -E '^lib(asan|ubsan|lsan|tsan|stdc\+\+)\.so' <<<"$needed" || true)
fi
expected=$(printf '%s\n' libblobmsg_json.so.20240329 "$libc" libjson-c.so.5 libubox.so.20240329 | sort)
if [ "$needed" != "$expected" ]; then
  echo "NEEDED differs:"; diff <(echo "$expected") <(echo "$needed") || true
  fail=1
fi

# Defined, global, default-visibility symbols of the dynamic table. Some
# targets show more after the visibility ("[MIPS PIC]") and a version index
# may follow the name ("(2)"), so the section index and the name are taken as
# the last two fields once the version index is cut.
exports=$("$readelf" --dyn-syms -W "$so" |
  awk '$1 ~ /^[0-9]+:$/ {
         sub(/ \([0-9]+\)$/, ""); $0 = $0
         if (NF >= 8 && $5 != "LOCAL" && $6 == "DEFAULT" && $(NF-1) != "UND") print $NF
       }' |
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
