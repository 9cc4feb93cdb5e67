#!/usr/bin/env bash
# check-layers_test.sh CHECK: the layer check over small trees of its own.
# Each case builds a tree (three layers, the middle one two siblings), adds
# its own files, and names the exit code and a line the check must print.
set -uo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# put FILE LINE...: writes FILE below the case's tree.
put() {
  local file=$tree/$1; shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

# tree: the tree every case starts from; it passes the check.
tree() {
  tree=$tmp/$1
  mkdir -p "$tree/tools"
  printf '# lowest first\nbase\nleft right\ntop\n' >"$tree/tools/layers.txt"
  put base/A.h '#pragma once' '#include <QString>'
  put base/A.cpp '#include "base/A.h"'
  put left/B.h '#pragma once' '#include "base/A.h"'
  put left/B.cpp '#include "left/B.h"' '' '#include "base/A.h"'
  put right/D.h '#pragma once' '#include "base/A.h"'
  put top/C.h '#pragma once' '#include "left/B.h"' '#include "right/D.h"'
  put top/main.cpp '#include "top/C.h"' '#include "base/A.h"'
}

# expect NAME CODE TEXT: runs the check on the case's tree.
expect() {
  local name=$1 code=$2 text=$3 out rc
  out=$(bash "$check" "$tree" 2>&1); rc=$?
  if [ "$rc" != "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: $name: want exit $code and \"$text\", got exit $rc:"
    sed 's/^/    /' <<<"$out"
    failed=$((failed + 1))
  fi
}

tree clean
expect "includes into the own folder and below pass" 0 "every include points into its own folder or below"

tree upward
put base/A.cpp '#include "base/A.h"' '#include "top/C.h"'
expect "an include of a layer above fails" 1 'base/A.cpp:2: #include "top/C.h": top is a layer above base'

tree upward-header
put left/B.h '#pragma once' '#include "base/A.h"' '' '#include "top/C.h"'
expect "a header's include of a layer above fails" 1 'left/B.h:4: #include "top/C.h": top is a layer above left'

tree sibling
put left/B.cpp '#include "left/B.h"' '#include "right/D.h"'
expect "an include of a sibling fails" 1 'left/B.cpp:2: #include "right/D.h": right and left stand side by side'

tree unlisted
put extra/E.h '#pragma once'
put top/C.h '#pragma once' '#include "extra/E.h"'
expect "an include of a folder on no layer line fails" 1 'top/C.h:2: #include "extra/E.h": extra/ is on no line'

tree every
put base/A.cpp '#include "base/A.h"' '#include "top/C.h"' '#include "left/B.h"'
put right/D.cpp '  #  include "left/B.h"'
expect "every offending include is listed" 1 "check-layers: 3 include(s) out of place"

tree not-includes
put base/A.cpp '#include "base/A.h"' '// #include "top/C.h"' '#include <top/C.h>' '#include "C.h"'
expect "comments, system headers and plain names are no layer includes" 0 "every include points into"

tree missing
printf 'base\nleft right\ntop\ngone\n' >"$tree/tools/layers.txt"
expect "a layer folder missing from the tree is an error" 2 "gone/ is in"

if [ "$failed" -ne 0 ]; then
  echo "check-layers_test: $failed case(s) failed"
  exit 1
fi
echo "check-layers_test: every case passed"
