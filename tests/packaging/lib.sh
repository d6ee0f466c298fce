# Small assertion helpers for the packaging tests. Each failed check prints one line; the test
# ends with a non-zero status when any check failed.

failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

check() {
    local what=$1
    shift
    "$@" || fail "$what"
}

check_equal() {
    local what=$1 expected=$2 actual=$3
    [[ "$expected" == "$actual" ]] || fail "$what: expected '$expected', got '$actual'"
}

# Octal permission bits of a path, as in 0600.
file_mode() {
    if [[ "$(uname -s)" == Darwin ]]; then
        stat -f '%04Lp' "$1"
    else
        stat -c '%04a' "$1"
    fi
}

file_owner() {
    if [[ "$(uname -s)" == Darwin ]]; then
        stat -f '%u:%g' "$1"
    else
        stat -c '%u:%g' "$1"
    fi
}

finish() {
    if ((failures)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
