#!/usr/bin/env bash
# Checks the systemd unit and the launchd property list: that the service manager accepts them,
# that they start the binary where install.sh puts it, and that they keep the settings the core
# depends on (it must outlive the service, reach /tmp and the network, and be restarted).
set -euo pipefail
tests=$(cd "$(dirname "$0")" && pwd)
packaging=$tests/../../packaging
source "$tests/lib.sh"
source "$packaging/layout.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- systemd unit ---
unit=$packaging/linux/varnox-service.service
# Last value of a key in [Service]; empty when absent.
service_setting() {
    awk -v key="$1" '
        /^\[/ { in_service = ($0 == "[Service]") }
        in_service && index($0, key "=") == 1 { value = substr($0, length(key) + 2) }
        END { print value }' "$unit"
}

layout_init linux ""
check_equal "ExecStart is the installed binary" "$LAYOUT_SERVICE" "$(service_setting ExecStart)"
check_equal "KillMode" process "$(service_setting KillMode)"
check_equal "Restart" always "$(service_setting Restart)"
restart_sec=$(service_setting RestartSec)
[[ "$restart_sec" =~ ^[1-9][0-9]*$ ]] || fail "RestartSec must be a positive number of seconds, got '$restart_sec'"
for setting in PrivateTmp ProtectHome; do
    case "$(service_setting "$setting")" in
    "" | no | false) ;;
    *) fail "$setting must stay off: clients and the core's files live outside the unit" ;;
    esac
done
case "$(service_setting ProtectSystem)" in
"" | no | false | yes | true) ;;
*) fail "ProtectSystem above yes makes /etc read-only for the core" ;;
esac
for setting in RestrictAddressFamilies CapabilityBoundingSet AmbientCapabilities SystemCallFilter \
    SystemCallArchitectures PrivateNetwork IPAddressDeny PrivateDevices DynamicUser User Group; do
    [[ -z "$(service_setting "$setting")" ]] || fail "$setting would restrict the core the service launches"
done
check "the unit is wanted by multi-user.target" grep -qx 'WantedBy=multi-user.target' "$unit"

if [[ "$(uname -s)" == Linux ]]; then
    # verify needs ExecStart to exist: point it at a stand-in.
    cp /bin/true "$work/varnox-service"
    sed "s#^ExecStart=.*#ExecStart=$work/varnox-service#" "$unit" >"$work/$LAYOUT_LINUX_UNIT_NAME"
    if ! verify_output=$(systemd-analyze verify "$work/$LAYOUT_LINUX_UNIT_NAME" 2>&1); then
        fail "systemd-analyze verify failed: $verify_output"
    elif [[ -n "$verify_output" ]]; then
        fail "systemd-analyze verify warns: $verify_output"
    fi
fi

# --- launchd property list ---
layout_init macos ""
plist=$packaging/macos/$LAYOUT_LABEL.plist
check "the property list is named after its label" test -f "$plist"
if ! plist_report=$(python3 - "$plist" "$LAYOUT_LABEL" "$LAYOUT_SERVICE" <<'PY'
import plistlib, sys
path, label, program = sys.argv[1:]
with open(path, "rb") as f:
    job = plistlib.load(f)
problems = []
def expect(key, value):
    if job.get(key) != value:
        problems.append(f"{key}: expected {value!r}, got {job.get(key)!r}")
expect("Label", label)
expect("ProgramArguments", [program])
expect("RunAtLoad", True)
expect("KeepAlive", True)
expect("AbandonProcessGroup", True)
for key in ("UserName", "GroupName", "Program"):
    if key in job:
        problems.append(f"{key} must not be set")
print("\n".join(problems))
PY
); then
    fail "the property list does not parse"
elif [[ -n "$plist_report" ]]; then
    fail "property list: $plist_report"
fi
if command -v plutil >/dev/null; then
    check "plutil accepts the property list" plutil -lint -s "$plist"
fi

finish
