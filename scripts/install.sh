#!/usr/bin/env bash
# Installs Varnox Service as a system service (systemd on Linux, launchd on macOS), provisions the
# shared key and starts the service. Run as root.
#
#   scripts/install.sh [--build-dir DIR] [--key-file FILE] [--root DIR] [--no-start] [--target-os OS]
#
#   --build-dir DIR   where varnox-service and varnoxctl were built (default: build)
#   --key-file FILE   the shared key to install; without it an installed key is kept, and if
#                     there is none a random one is made. The key is never printed.
#   --root DIR        install under DIR as if it were / (for packaging and tests); nothing is
#                     registered or started
#   --no-start        install the files but do not register or start the service
#   --target-os OS    linux or macos; only with --root (default: this machine's system)
set -euo pipefail
umask 077

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../packaging/layout.sh"

usage() {
    sed -n '2,15s/^# \{0,1\}//p' "$0"
}

die() {
    echo "install.sh: $*" >&2
    exit 1
}

build_dir="$here/../build"
key_file=""
root=""
start=1
target_os=""
while (($#)); do
    case "$1" in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    --key-file) key_file=${2:?--key-file needs a file}; shift 2 ;;
    --root) root=${2:?--root needs a folder}; shift 2 ;;
    --no-start) start=0; shift ;;
    --target-os) target_os=${2:?--target-os needs linux or macos}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
    esac
done

if [[ -n "$root" ]]; then
    [[ -d "$root" ]] || die "--root: no such folder: $root"
    root=$(cd "$root" && pwd)
    start=0
elif [[ -n "$target_os" ]]; then
    die "--target-os only goes with --root"
fi
layout_init "$target_os" "$root" || die "unsupported system: $(uname -s)"

owner_flags=()
if ((EUID == 0)); then
    owner_flags=(-o 0 -g 0)
elif [[ -z "$root" ]]; then
    die "run as root (or stage into a folder with --root)"
fi

for program in varnox-service varnoxctl; do
    [[ -f "$build_dir/$program" && -x "$build_dir/$program" ]] || die "not built: $build_dir/$program"
done
if [[ -n "$key_file" ]]; then
    [[ -f "$key_file" && -r "$key_file" ]] || die "--key-file: cannot read $key_file"
    [[ -s "$key_file" ]] || die "--key-file: $key_file is empty"
fi

# Copies into a temporary name beside the target and renames it, so a running service or client
# is never left with a half-written file.
put_file() {
    local source=$1 target=$2 mode=$3
    local temporary
    temporary=$(mktemp "$(dirname "$target")/.install.XXXXXX")
    install -m "$mode" "${owner_flags[@]}" "$source" "$temporary"
    mv -f "$temporary" "$target"
}

make_dir() {
    local dir=$1 mode=$2
    [[ -d "$dir" ]] || install -d -m "$mode" "${owner_flags[@]}" "$dir"
}

make_dir "$LAYOUT_SERVICE_DIR" 0755
make_dir "$LAYOUT_BIN_DIR" 0755
make_dir "$LAYOUT_KEY_DIR" 0700
make_dir "$(dirname "$LAYOUT_UNIT")" 0755

put_file "$build_dir/varnox-service" "$LAYOUT_SERVICE" 0755
put_file "$build_dir/varnoxctl" "$LAYOUT_CTL" 0755

# The key: given, kept from an earlier install (clients already hold it), or made here.
if [[ -n "$key_file" ]]; then
    put_file "$key_file" "$LAYOUT_KEY" 0600
elif [[ ! -s "$LAYOUT_KEY" ]]; then
    fresh=$(mktemp "$LAYOUT_KEY_DIR/.key.XXXXXX")
    # 45 letters and digits: printable, and safe to paste into any client's settings.
    LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null | head -c 45 >"$fresh" || true
    if [[ $(wc -c <"$fresh" | tr -d ' ') != 45 ]]; then
        rm -f "$fresh"
        die "could not read 45 random characters from /dev/urandom"
    fi
    put_file "$fresh" "$LAYOUT_KEY" 0600
    rm -f "$fresh"
else
    chmod 0600 "$LAYOUT_KEY"
    ((EUID == 0)) && chown 0:0 "$LAYOUT_KEY"
fi

put_file "$LAYOUT_UNIT_SOURCE" "$LAYOUT_UNIT" 0644

if ((start)); then
    layout_start
    echo "Varnox Service installed and started. The shared key is in $LAYOUT_KEY (root only)."
else
    echo "Varnox Service installed under ${root:-/}; not started."
fi
