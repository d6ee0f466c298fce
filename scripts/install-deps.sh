#!/usr/bin/env bash
# Installs whatever the build, the tests and the tools need and the machine lacks.
# Debian or Ubuntu through apt-get; macOS through Homebrew.
set -euo pipefail

debian_packages=(
    cmake ninja-build g++ pkg-config
    libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
    procps util-linux python3 systemd
)
# The fuzzers need a clang whose C++ front end sees std::expected in libstdc++ 12.
debian_fuzz_packages=(clang-19 libclang-rt-19-dev)
brew_packages=(cmake ninja openssl@3 googletest google-benchmark cli11)

want_fuzz=0
[[ "${1:-}" == "--with-fuzz" ]] && want_fuzz=1

if [[ "$(uname -s)" == "Darwin" ]]; then
    command -v brew >/dev/null || { echo "install Homebrew first: https://brew.sh" >&2; exit 1; }
    missing=()
    for package in "${brew_packages[@]}"; do
        brew list --versions "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    ((${#missing[@]} == 0)) || brew install "${missing[@]}"
    exit 0
fi

command -v apt-get >/dev/null || { echo "no apt-get: install ${debian_packages[*]} by hand" >&2; exit 1; }
packages=("${debian_packages[@]}")
((want_fuzz)) && packages+=("${debian_fuzz_packages[@]}")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
