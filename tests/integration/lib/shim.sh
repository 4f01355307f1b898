# Sourced by the scripts that preload the test shim (tests/shim) into the real
# binary: names it in $SHIM, and fails the test when it was not built.
: "${QUARNO_BIN:?}" "${QUARNO_BUILD_DIR:?}"
SHIM="$QUARNO_BUILD_DIR/tests/shim/quarno_test_shim.so"
[[ -f "$SHIM" ]] || { echo "FAIL: shim not built at $SHIM"; exit 1; }
# A sanitizer build wants its runtime first; the shim only wraps libc calls.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
