#!/usr/bin/env bash
# check-layers.sh [ROOT]: fails when a source of a layer folder includes a
# header it may not. tools/layers.txt lists the folders as layers, lowest
# first; a folder's sources may include headers of their own folder and of
# folders on earlier lines, never of a later line, of a sibling on the same
# line, or of a top folder that is on no line at all.
#
# Prints each such include as "FILE:LINE: #include "X": why" and a summary
# line; only the summary when all is well.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=$root/tools/layers.txt
[ -f "$layers" ] || { echo "check-layers: no $layers" >&2; exit 2; }

mapfile -t folders < <(sed 's/#.*//' "$layers" | tr -s ' \t' '\n' | sed '/^$/d')
[ ${#folders[@]} -gt 0 ] || { echo "check-layers: $layers lists no folder" >&2; exit 2; }
files=()
for f in "${folders[@]}"; do
  [ -d "$root/$f" ] || { echo "check-layers: $f/ is in $layers but not in the tree" >&2; exit 2; }
  while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(cd "$root" && find "$f" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done
# Top folders that hold sources but are on no layer line: including them is
# as wrong as including upward.
others=$(cd "$root" && for d in */; do
  d=${d%/}
  case " ${folders[*]} " in *" $d "*) continue ;; esac
  if compgen -G "$d/*.h" >/dev/null; then printf '%s ' "$d"; fi
done)

cd "$root"
awk -v layers="$layers" -v others="$others" '
BEGIN {
  n = 0
  while ((getline line < layers) > 0) {
    sub(/#.*/, "", line)
    if (split(line, f, /[ \t]+/) == 0) continue
    n++
    for (i in f) if (f[i] != "") { rank[f[i]] = n; line_of[n] = line_of[n] " " f[i] }
  }
  split(others, o, " ")
  for (i in o) outside[o[i]] = 1
  bad = 0
}
FNR == 1 { split(FILENAME, p, "/"); own = p[1]; files++ }
/^[ \t]*#[ \t]*include[ \t]*"/ {
  inc = $0
  sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  if (index(inc, "/") == 0) next
  split(inc, q, "/"); to = q[1]
  why = ""
  if (to in rank) {
    if (to == own) next
    if (rank[to] > rank[own]) why = to " is a layer above " own
    else if (rank[to] == rank[own]) why = to " and " own " stand side by side"
  } else if (to in outside) {
    why = to "/ is on no line of tools/layers.txt"
  }
  if (why != "") { printf "%s:%d: #include \"%s\": %s\n", FILENAME, FNR, inc, why; bad++ }
}
END {
  if (bad) { printf "check-layers: %d include(s) out of place in %d files\n", bad, files; exit 1 }
  printf "check-layers: %d files in %d layers, every include points into its own folder or below\n", files, n
}' "${files[@]}"
