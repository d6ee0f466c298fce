# Where Varnox Service lives on each system, and how it is registered, started and stopped.
# Sourced by scripts/install.sh and scripts/uninstall.sh; defines LAYOUT_* and layout_* only.

LAYOUT_PACKAGING_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LAYOUT_LABEL=com.varnox.service
LAYOUT_LINUX_UNIT_NAME=varnox-service.service

# layout_init OS ROOT: OS is linux, macos or empty for this machine; ROOT is prefixed to every path.
layout_init() {
    local os=${1:-} root=${2:-}
    if [[ -z "$os" ]]; then
        case "$(uname -s)" in
        Linux) os=linux ;;
        Darwin) os=macos ;;
        *) return 1 ;;
        esac
    fi
    LAYOUT_OS=$os
    LAYOUT_BIN_DIR=$root/usr/local/bin
    LAYOUT_CTL=$LAYOUT_BIN_DIR/varnoxctl
    LAYOUT_SOCKET=$root/tmp/varnox-service.sock
    case "$os" in
    linux)
        LAYOUT_SERVICE_DIR=$root/usr/local/libexec/varnox-service
        LAYOUT_KEY_DIR=$root/etc/varnox-service
        LAYOUT_UNIT=$root/etc/systemd/system/$LAYOUT_LINUX_UNIT_NAME
        LAYOUT_UNIT_SOURCE=$LAYOUT_PACKAGING_DIR/linux/$LAYOUT_LINUX_UNIT_NAME
        # Folders that belong to the service alone; uninstall removes them once empty.
        LAYOUT_OWNED_DIRS=("$LAYOUT_SERVICE_DIR" "$LAYOUT_KEY_DIR")
        ;;
    macos)
        LAYOUT_SERVICE_DIR=$root/Library/PrivilegedHelperTools
        LAYOUT_KEY_DIR="$root/Library/Application Support/Varnox Service"
        LAYOUT_UNIT=$root/Library/LaunchDaemons/$LAYOUT_LABEL.plist
        LAYOUT_UNIT_SOURCE=$LAYOUT_PACKAGING_DIR/macos/$LAYOUT_LABEL.plist
        LAYOUT_OWNED_DIRS=("$LAYOUT_KEY_DIR")
        ;;
    *) return 1 ;;
    esac
    LAYOUT_SERVICE=$LAYOUT_SERVICE_DIR/varnox-service
    LAYOUT_KEY=$LAYOUT_KEY_DIR/shared.key
}

# Registers the installed unit and (re)starts the service. A running core is left alone: the unit
# kills only the service process, and launchd abandons the service's process group.
layout_start() {
    case "$LAYOUT_OS" in
    linux)
        systemctl daemon-reload
        systemctl enable "$LAYOUT_LINUX_UNIT_NAME"
        systemctl restart "$LAYOUT_LINUX_UNIT_NAME"
        ;;
    macos)
        # A loaded job keeps its old definition until it is booted out; a disabled one refuses
        # to bootstrap, so it is enabled first.
        launchctl bootout "system/$LAYOUT_LABEL" 2>/dev/null || true
        launchctl enable "system/$LAYOUT_LABEL"
        launchctl bootstrap system "$LAYOUT_UNIT"
        launchctl kickstart -kp "system/$LAYOUT_LABEL" >/dev/null
        ;;
    esac
}

# Stops the service and unregisters it; a service that is not registered is not an error.
layout_stop() {
    case "$LAYOUT_OS" in
    linux)
        systemctl disable --now "$LAYOUT_LINUX_UNIT_NAME" 2>/dev/null || true
        ;;
    macos)
        launchctl bootout "system/$LAYOUT_LABEL" 2>/dev/null || true
        ;;
    esac
}

# Tells the service manager that the unit file is gone.
layout_forget() {
    case "$LAYOUT_OS" in
    linux) systemctl daemon-reload ;;
    macos) : ;; # bootout already dropped the job
    esac
}
