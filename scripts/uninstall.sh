#!/usr/bin/env bash
# Stops Varnox Service and removes everything scripts/install.sh put in place. Run as root.
# A proxy core that the service launched is left running; the client stops it.
#
#   scripts/uninstall.sh [--keep-key] [--root DIR] [--target-os OS]
#
#   --keep-key        keep the shared key (default: remove it)
#   --root DIR        remove an installation staged under DIR; nothing is stopped
#   --target-os OS    linux or macos; only with --root (default: this machine's system)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../packaging/layout.sh"

usage() {
    sed -n '2,10s/^# \{0,1\}//p' "$0"
}

die() {
    echo "uninstall.sh: $*" >&2
    exit 1
}

keep_key=0
root=""
target_os=""
while (($#)); do
    case "$1" in
    --keep-key) keep_key=1; shift ;;
    --root) root=${2:?--root needs a folder}; shift 2 ;;
    --target-os) target_os=${2:?--target-os needs linux or macos}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
    esac
done

if [[ -n "$root" ]]; then
    [[ -d "$root" ]] || die "--root: no such folder: $root"
    root=$(cd "$root" && pwd)
elif [[ -n "$target_os" ]]; then
    die "--target-os only goes with --root"
fi
layout_init "$target_os" "$root" || die "unsupported system: $(uname -s)"
[[ -n "$root" ]] || ((EUID == 0)) || die "run as root"

if [[ -z "$root" ]]; then
    layout_stop
fi
rm -f "$LAYOUT_UNIT"
if [[ -z "$root" ]]; then
    layout_forget
fi

rm -f "$LAYOUT_SERVICE" "$LAYOUT_CTL"
((keep_key)) || rm -f "$LAYOUT_KEY"
# The service leaves its socket behind when it ends; with the service gone it only misleads.
[[ -S "$LAYOUT_SOCKET" ]] && rm -f "$LAYOUT_SOCKET"
for dir in "${LAYOUT_OWNED_DIRS[@]}"; do
    [[ -d "$dir" ]] && rmdir "$dir" 2>/dev/null || true
done

if ((keep_key)); then
    echo "Varnox Service removed; the shared key stays in $LAYOUT_KEY."
else
    echo "Varnox Service removed."
fi
