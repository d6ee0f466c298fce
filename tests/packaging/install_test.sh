#!/usr/bin/env bash
# Runs scripts/install.sh and scripts/uninstall.sh into a temporary root for both systems' layouts:
# files land where the service manager expects them with safe owners and modes, the key is made or
# copied but never printed, a reinstall keeps the key, and uninstall leaves nothing behind.
set -euo pipefail
tests=$(cd "$(dirname "$0")" && pwd)
scripts=$tests/../../scripts
source "$tests/lib.sh"
source "$tests/../../packaging/layout.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stand-ins for the built programs: the scripts only copy them.
build=$work/build
mkdir "$build"
printf '#!/bin/sh\necho service\n' >"$build/varnox-service"
printf '#!/bin/sh\necho ctl\n' >"$build/varnoxctl"
chmod 0755 "$build/varnox-service" "$build/varnoxctl"

# Checks owner and mode; owners only when running as root (otherwise files are the caller's).
check_file() {
    local path=$1 mode=$2
    if [[ ! -e "$path" ]]; then
        fail "missing: $path"
        return
    fi
    check_equal "mode of $path" "$mode" "$(file_mode "$path")"
    ((EUID != 0)) || check_equal "owner of $path" 0:0 "$(file_owner "$path")"
}

# Every file, link or socket under a root, one per line.
leftovers() {
    find "$1" ! -type d | sort
}

for os in linux macos; do
    root=$work/root-$os
    mkdir "$root"
    layout_init "$os" "$root"

    # A fresh install makes a key.
    output=$("$scripts/install.sh" --root "$root" --target-os "$os" --build-dir "$build" 2>&1) ||
        fail "$os: install failed: $output"
    check_file "$LAYOUT_SERVICE" 0755
    check_file "$LAYOUT_CTL" 0755
    check_file "$LAYOUT_KEY" 0600
    check_file "$LAYOUT_KEY_DIR" 0700
    check_file "$LAYOUT_UNIT" 0644
    check "$os: service binary copied" cmp -s "$build/varnox-service" "$LAYOUT_SERVICE"
    check "$os: client copied" cmp -s "$build/varnoxctl" "$LAYOUT_CTL"
    check "$os: unit copied" cmp -s "$LAYOUT_UNIT_SOURCE" "$LAYOUT_UNIT"
    key=$(cat "$LAYOUT_KEY")
    [[ "$key" =~ ^[A-Za-z0-9]{45}$ ]] || fail "$os: made key is not 45 letters and digits"
    check_equal "$os: made key has no line break" 45 "$(wc -c <"$LAYOUT_KEY" | tr -d ' ')"
    [[ "$output" != *"$key"* ]] || fail "$os: install printed the key"
    check_equal "$os: nothing but the installed files" \
        "$(printf '%s\n' "$LAYOUT_CTL" "$LAYOUT_UNIT" "$LAYOUT_SERVICE" "$LAYOUT_KEY" | sort)" "$(leftovers "$root")"

    # Reinstalling (an upgrade) keeps the key clients already hold.
    "$scripts/install.sh" --root "$root" --target-os "$os" --build-dir "$build" >/dev/null 2>&1 ||
        fail "$os: reinstall failed"
    check_equal "$os: reinstall keeps the key" "$key" "$(cat "$LAYOUT_KEY")"

    # A given key replaces it byte for byte, and is not printed either.
    printf 'given key with spaces and no line break' >"$work/given.key"
    chmod 0644 "$work/given.key"
    output=$("$scripts/install.sh" --root "$root" --target-os "$os" --build-dir "$build" \
        --key-file "$work/given.key" 2>&1) || fail "$os: install with --key-file failed: $output"
    check "$os: given key copied exactly" cmp -s "$work/given.key" "$LAYOUT_KEY"
    check_file "$LAYOUT_KEY" 0600
    [[ "$output" != *"given key"* ]] || fail "$os: install printed the given key"

    # --keep-key leaves only the key; a plain uninstall then removes that too.
    "$scripts/uninstall.sh" --root "$root" --target-os "$os" --keep-key >/dev/null ||
        fail "$os: uninstall --keep-key failed"
    check_equal "$os: --keep-key leaves just the key" "$LAYOUT_KEY" "$(leftovers "$root")"
    mkdir -p "$(dirname "$LAYOUT_SOCKET")"
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$LAYOUT_SOCKET"
    "$scripts/uninstall.sh" --root "$root" --target-os "$os" >/dev/null || fail "$os: uninstall failed"
    check_equal "$os: uninstall leaves no file behind" "" "$(leftovers "$root")"
    for dir in "${LAYOUT_OWNED_DIRS[@]}"; do
        [[ ! -e "$dir" ]] || fail "$os: uninstall left $dir"
    done
    # Uninstalling what is not there is not an error.
    check "$os: second uninstall" "$scripts/uninstall.sh" --root "$root" --target-os "$os" >/dev/null

    # Two fresh installs make different keys.
    "$scripts/install.sh" --root "$root" --target-os "$os" --build-dir "$build" >/dev/null 2>&1
    [[ "$(cat "$LAYOUT_KEY")" != "$key" ]] || fail "$os: a fresh install made the same key again"
    "$scripts/uninstall.sh" --root "$root" --target-os "$os" >/dev/null
done

# Refusals: each leaves the root untouched.
root=$work/root-refused
mkdir "$root"
: >"$work/empty.key"
refused_cases=(
    "empty key file|--key-file $work/empty.key"
    "missing key file|--key-file $work/no-such.key"
    "missing build|--build-dir $work/no-such-build"
    "unknown system|--target-os plan9"
    "unknown option|--frobnicate"
)
for case in "${refused_cases[@]}"; do
    name=${case%%|*}
    read -r -a arguments <<<"${case#*|}"
    if "$scripts/install.sh" --root "$root" --build-dir "$build" "${arguments[@]}" >/dev/null 2>&1; then
        fail "install accepted: $name"
    fi
    check_equal "install with $name leaves nothing" "" "$(leftovers "$root")"
done
if "$scripts/install.sh" --target-os linux --build-dir "$build" >/dev/null 2>&1; then
    fail "install accepted --target-os without --root"
fi

finish
