#!/usr/bin/env bash
# Installs what is missing, builds a release and runs the service in the foreground.
#
# The service reads its shared key from $VARNOX_SHARED_KEY_FILE, else from the system location
# (/etc/varnox-service/shared.key, or /Library/Application Support/Varnox Service/shared.key on
# macOS). When neither is there, a development key is made once, per user, and used from then on:
#   Linux: ${XDG_CONFIG_HOME:-$HOME/.config}/varnox-service/dev-shared.key
#   macOS: ~/Library/Application Support/Varnox Service/dev-shared.key
# The key itself is never printed. Run as root to let the service end other users' cores; as an
# ordinary user it serves all the same.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target varnox-service varnoxctl

if [[ "$(uname -s)" == "Darwin" ]]; then
    system_key="/Library/Application Support/Varnox Service/shared.key"
    dev_key="$HOME/Library/Application Support/Varnox Service/dev-shared.key"
else
    system_key="/etc/varnox-service/shared.key"
    dev_key="${XDG_CONFIG_HOME:-$HOME/.config}/varnox-service/dev-shared.key"
fi

if [[ -z "${VARNOX_SHARED_KEY_FILE:-}" && ! -e "$system_key" ]]; then
    if [[ ! -e "$dev_key" ]]; then
        mkdir -p "$(dirname "$dev_key")"
        # 45 printable characters, written with no group or other access from the first byte on.
        (
            umask 077
            set +o pipefail # tr ends on SIGPIPE once head has its 45 bytes
            LC_ALL=C tr -dc '[:graph:]' </dev/urandom | head -c 45 >"$dev_key"
        )
        chmod 600 "$dev_key"
        echo "created a development key: $dev_key"
    fi
    export VARNOX_SHARED_KEY_FILE="$dev_key"
fi

key_file="${VARNOX_SHARED_KEY_FILE:-$system_key}"
echo "shared key file: $key_file"
echo "socket: /tmp/varnox-service.sock"
echo "try, from another terminal:"
printf '  build/varnoxctl --key-file %q version\n' "$key_file"
[[ $EUID -eq 0 ]] || echo "note: not root, so cores started by other users cannot be ended"
echo "running build/varnox-service in the foreground (Ctrl-C ends it)"
exec build/varnox-service
