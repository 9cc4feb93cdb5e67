#!/usr/bin/env bash
# Builds what is missing and runs every test: the layer check, the suite, the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for a fixed short time. Prints what fails; exits non-zero when
# anything does.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
fuzz_seconds=${TOLVRETH_FUZZ_SECONDS:-20}
jobs=$(nproc)
passed=0; failed=0

bash "$here/setup.sh" || exit 1

# Includes run only downward through the layers of tools/layers.txt.
if layers=$(bash "$here/check-layers.sh" "$TOLVRETH_ROOT" 2>&1); then
  passed=$((passed + 1))
  echo "${layers##*$'\n'}"
else
  failed=$((failed + 1))
  echo "== layers: includes out of place"
  echo "$layers"
fi

# ctest_in DIR LABEL: runs the suite, prints failures and the summary line.
ctest_in() {
  local dir=$1 label=$2 log="$1.ctest.log"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 900 >"$log" 2>&1)
  local rc=$?
  local summary; summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
  if [ $rc -ne 0 ]; then
    echo "== $label: failures"
    sed -n '/The following tests FAILED/,$p' "$log"
    grep -E -B2 -A40 '\*\*\*Failed|Failed  |\(Failed\)|\(Timeout\)|SEGFAULT|Exception|ERROR: AddressSanitizer|runtime error' "$log" | head -300
  fi
  echo "$label: ${summary:-no ctest summary (rc $rc)}"
  local total f
  total=$(echo "$summary" | sed -n 's/.*out of \([0-9]*\).*/\1/p'); total=${total:-0}
  f=$(echo "$summary" | sed -n 's/.*tests passed, \([0-9]*\) tests failed.*/\1/p'); f=${f:-0}
  [ $rc -ne 0 ] && [ "$f" = 0 ] && f=1
  passed=$((passed + total - f)); failed=$((failed + f))
}

if bash "$here/build.sh" "$TOLVRETH_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  ctest_in "$TOLVRETH_ROOT/build" "tests"
else
  failed=$((failed + 1))
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$TOLVRETH_ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$TOLVRETH_ROOT/tests/ubsan.supp"
if CC=clang-14 CXX=clang++-14 bash "$here/build.sh" "$TOLVRETH_ROOT/build-asan" \
    -DCMAKE_BUILD_TYPE=Debug -DTOLVRETH_SANITIZE=ON -DTOLVRETH_FUZZ=ON -DTOLVRETH_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"; then
  ctest_in "$TOLVRETH_ROOT/build-asan" "sanitized tests"
  for fuzzer in "$TOLVRETH_ROOT"/build-asan/tests/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus=$(mktemp -d)
    seeds="$TOLVRETH_ROOT/tests/fuzz/corpus/${name%_fuzz}"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    if "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix="$TOLVRETH_ROOT/build-asan/$name-" "$corpus" >"$TOLVRETH_ROOT/build-asan/$name.log" 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "== fuzz target $name failed:"; tail -40 "$TOLVRETH_ROOT/build-asan/$name.log"
    fi
    rm -rf "$corpus"
  done
else
  failed=$((failed + 1))
fi

echo "tolvreth: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
