# Shared by the tests in this folder (sourced, not run). scripts/test-windows.sh
# sets the environment:
#   QUARNO_EXE         the cross-built quarno.exe
#   QUARNO_LINUX_BIN   the Linux quarno, the reference for identical output
#   QUARNO_WINE_TOOLS  folder with the fake powershell.exe and disk_list_probe.exe
#   QUARNO_SOURCE_DIR  the source tree
#   WINEPREFIX, WINEDEBUG=-all, LC_ALL (fixed, so that Wine's texts are English)

: "${QUARNO_EXE:?}" "${QUARNO_LINUX_BIN:?}" "${QUARNO_WINE_TOOLS:?}" "${QUARNO_SOURCE_DIR:?}" "${WINEPREFIX:?}"

wine_timeout=${QUARNO_WINE_TIMEOUT:-120}
failures=0

# The Windows form of a Unix path: Wine shows the Unix root as drive Z:.
winpath() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}

# run_in OUT ERR PROGRAM ARGS...: runs a Windows program under Wine with no
# input, bounded in time; gives the program's exit status (124 on a timeout).
run_in() {
    local out=$1 err=$2 prog=$3
    shift 3
    local rc=0
    timeout "$wine_timeout" wine "$prog" "$@" </dev/null >"$out" 2>"$err" || rc=$?
    if [ "$rc" = 124 ]; then
        echo "TIMEOUT after ${wine_timeout}s: $prog $*" >&2
    fi
    return "$rc"
}

# run_exe OUT ERR ARGS...: quarno.exe with ARGS.
run_exe() {
    local out=$1 err=$2
    shift 2
    run_in "$out" "$err" "$QUARNO_EXE" "$@"
}

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
    fi
}

# expect_file_eq WHAT EXPECTED_TEXT FILE: the file holds exactly the text.
expect_file_eq() {
    if ! cmp -s <(printf '%s' "$2") "$3"; then
        fail "$1"
        diff <(printf '%s' "$2") "$3" | sed 's/^/    /' >&2 || true
    fi
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "ok"
}
