#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Our platform headers declare nothing that the real installed headers lack:
# code that builds against them then builds on a device too. SURFACE lists
# every name the real headers declare, one a line (header, kind, scope, name,
# signature, type), as Universal Ctags reports them; the same command runs on
# INCLUDE_DIR and every name found there must be in SURFACE for its header,
# of the same kind, signature and type. Include guards are left aside, and so
# are the members of struct ubus_context: they are the library's own and no
# plug-in touches them. Anonymous enums and unions are matched by position-free
# names, since ctags numbers them by where they stand.
# usage: check_header_surface.sh SURFACE INCLUDE_DIR [CTAGS]
# Exits 2 when CTAGS is not Universal Ctags: without it nothing is checked,
# and a device build would be the first to find a stray name.
set -euo pipefail
surface=$(realpath "$1") include=$2 ctags=${3:-ctags}

if ! "$ctags" --version 2>/dev/null | grep -q '^Universal Ctags'; then
  echo "cannot check: '$ctags' is not Universal Ctags (Debian: universal-ctags)"
  exit 2
fi

cd "$include"
mapfile -t headers < <(find . -name '*.h' -printf '%P\n' | LC_ALL=C sort)
[ ${#headers[@]} -gt 0 ] || { echo "no headers in $include"; exit 1; }

# The command that produced SURFACE, with the line number added.
declared=$("$ctags" -x --_xformat='%F	%K	%{scope}	%N	%S	%t	%n' --kinds-c='+px-l' \
  --fields=+S --language-force=C "${headers[@]}" | LC_ALL=C sort -t '	' -k1,1 -k7,7n)

# A header's guard: a first directive #ifndef NAME followed by #define NAME.
guards=$(awk '
  FNR == 1 { state = 0 }
  state < 2 && /^[ \t]*#/ {
    line = $0
    sub(/^[ \t]*#[ \t]*/, "", line)
    split(line, word, /[ \t]+/)
    if (state == 0 && word[1] == "ifndef") { guard = word[2]; state = 1 }
    else if (state == 1 && word[1] == "define" && word[2] == guard) { print FILENAME "\t" guard; state = 2 }
    else state = 2
  }' "${headers[@]}")

awk -F '\t' -v dir="$include" -v surface_name="$(basename "$surface")" -v guards="$guards" '
  function plain(text) { gsub(/__anon[0-9a-f]+/, "__anon", text); return text }
  function type_of(text) { sub(/^typename:/, "", text); return plain(text) }
  function quoted(text) { return "\047" text "\047" }
  # The differences between our entry and one of the real header.
  function differences(kind, sig, type, real,    field, text) {
    split(real, field, SUBSEP)
    text = ""
    if (kind != field[1]) text = text "; kind " quoted(kind) " where the real header has " quoted(field[1])
    if (sig != field[2]) text = text "; signature " quoted(sig) " where the real header has " quoted(field[2])
    if (type != field[3]) text = text "; type " quoted(type) " where the real header has " quoted(field[3])
    return substr(text, 3)
  }
  BEGIN {
    n = split(guards, guard_lines, "\n")
    for (i = 1; i <= n; i++) {
      split(guard_lines[i], field, "\t")
      guard[field[1] SUBSEP field[2]] = 1
    }
  }
  # The list first, then our entries.
  NR == FNR {
    if (FNR == 1) next
    key = $1 SUBSEP plain($3) SUBSEP plain($4)
    real[key, ++count[key]] = $2 SUBSEP plain($5) SUBSEP type_of($6)
    known_header[$1] = 1
    next
  }
  {
    header = $1; kind = $2; scope = plain($3); name = plain($4)
    sig = plain($5); type = type_of($6); line = $7
    if (kind == "macro" && ((header SUBSEP name) in guard)) next
    if (header == "libubus.h" && kind == "member" && scope == "ubus_context") next
    checked++
    what = kind " " (scope != "" ? scope "::" : "") name
    key = header SUBSEP scope SUBSEP name
    if (!(header in known_header)) {
      problem = "the real headers have no " header
    } else if (!(key in count)) {
      problem = "the real " header " declares no such name"
    } else {
      problem = differences(kind, sig, type, real[key, 1])
      for (i = 2; i <= count[key] && problem != ""; i++) {
        d = differences(kind, sig, type, real[key, i])
        if (d == "" || length(d) < length(problem)) problem = d
      }
    }
    if (problem != "") {
      print dir "/" header ":" line ": " what ": " problem
      failed++
    }
  }
  END {
    printf "%d names checked against %s: %d not as the real headers declare them\n",
      checked, surface_name, failed
    exit (failed > 0)
  }' "$surface" - <<<"$declared"
