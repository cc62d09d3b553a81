#!/bin/sh
# Installs the Debian packages Kelo builds and tests with; only what is missing.
set -eu

# python3 runs the scripted MCP server of the tests.
# ca-certificates and openssl: without the CA bundle libcurl cannot verify
# a provider's TLS certificate on a minimal image. python3 runs the web
# observation programs (standard library only). clang and its runtime
# libraries build the libFuzzer targets under fuzz/. libgtk-3-bin brings
# gtk-launch, which starts installed applications by their desktop entry.
# fonts-noto-color-emoji draws the page's emoji (the confirmation card's
# warning sign), which no other installed font has. libxtst-dev: the window
# benchmark presses Alt+Space through XTEST. libxcb1-dev and libx11-dev:
# the window grabs Alt+Space on an X connection of its own. bubblewrap
# confines the shell commands and test runs Kelo starts without asking
# (without it each of them asks first). file is one of the programs the
# command tests run. fuse3 and libfuse3-dev: the tests' file system that
# fails chosen operations.
PACKAGES="build-essential cmake ninja-build pkg-config git nlohmann-json3-dev
libcurl4-openssl-dev libicu-dev libgtk-3-dev libwebkit2gtk-4.1-dev
libxcb1-dev libx11-dev libcpp-httplib-dev libgtest-dev xvfb xauth
xdotool fonts-wqy-microhei hyperfine time curl ca-certificates openssl
libsimdjson-dev chromium python3 clang libclang-rt-14-dev libgtk-3-bin
fonts-noto-color-emoji libxtst-dev bubblewrap file fuse3 libfuse3-dev"

# node runs the document engine, the page tests and the real MCP peer. Debian's npm conflicts
# with NodeSource's nodejs, which some machines carry: ask for Debian's only
# when the commands themselves are missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    PACKAGES="$PACKAGES nodejs npm"
fi

missing=""
for package in $PACKAGES; do
    if ! dpkg -s "$package" >/dev/null 2>&1; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

echo "install-deps: installing$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
