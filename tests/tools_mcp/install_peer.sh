#!/bin/sh
# Installs the pinned MCP peer into a build folder.
# usage: install_peer.sh PEER_DIR
# Exit 77 (skip) only when npm cannot reach its registry; the reason is kept
# in PEER_DIR/registry-unreachable for the tests that need the peer.
set -u
peer=$1
package=@modelcontextprotocol/server-everything
version=2026.8.31
marker="$peer/registry-unreachable"
stamp="$peer/node_modules/$package/package.json"

mkdir -p "$peer"
rm -f "$marker"
if [ -f "$stamp" ] && grep -q "\"version\": \"$version\"" "$stamp"; then
    echo "$package@$version is installed"
    exit 0
fi

# npm's cache and logs stay in the build folder.
npm_config_cache="$peer/npm-cache"
npm_config_update_notifier=false
export npm_config_cache npm_config_update_notifier
if npm install --prefix "$peer" --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1 "$package@$version"; then
    exit 0
fi
if ! npm ping --fetch-timeout=30000 --fetch-retries=0 >/dev/null 2>&1; then
    echo "npm cannot reach its registry: the tests with the real MCP server are skipped" | tee "$marker"
    exit 77
fi
echo "npm install of $package@$version failed although the registry answers" >&2
exit 1
