# Sourced by the carving scripts (tests/integration/carve_*.sh) after their
# `set -euo pipefail`:
#   source "$(dirname "$0")/lib/carve_common.sh" [EXTRA_TOOL...]
# Skips the test unless the tools that build the corpus (and any extra ones)
# are installed; then sets $fixtures, $py, $corpus, a temporary folder $tmp
# removed on exit, and fail().
: "${QUARNO_BIN:?}" "${QUARNO_SOURCE_DIR:?}" "${QUARNO_BUILD_DIR:?}"
for tool in python3 convert-im6.q16 identify-im6.q16 gs ffmpeg 7z "$@"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
fixtures="$QUARNO_SOURCE_DIR/tests/fixtures"
# The system interpreter: a version-manager shim on PATH costs seconds a call.
py=$(command -v /usr/bin/python3 || command -v python3)
corpus="$QUARNO_BUILD_DIR/carve-corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# carve IMAGE [options...]: a fresh output folder $out for each run (numbered
# by $n); the run must succeed and leave the image untouched.
n=0
carve() {
  local image=$1; shift
  n=$((n + 1)); out="$tmp/out$n"
  local before; before=$(sha256sum <"$image")
  "$QUARNO_BIN" -i "$image" -o "$out" "$@" >"$out.txt" 2>"$out.err" || { cat "$out.err" >&2; fail "run $n ($*) failed"; }
  [[ $(sha256sum <"$image") == "$before" ]] || fail "run $n ($*) modified the source image"
}
