#!/bin/sh
# Installs the page tests' pinned packages into a build folder.
# usage: npm_ci.sh SOURCE_DIR DEPS_DIR
# Exit 77 (skip) only when npm cannot reach its registry; the reason is kept
# in DEPS_DIR/registry-unreachable for the tests that need the packages.
set -u
source_dir=$1
deps=$2
marker="$deps/registry-unreachable"
stamp="$deps/node_modules/.kelo-lock"

mkdir -p "$deps"
rm -f "$marker"
if [ -f "$stamp" ] && cmp -s "$source_dir/package-lock.json" "$stamp"; then
    echo "page test packages are installed"
    exit 0
fi
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$deps/"

# npm's cache and logs stay in the build folder.
npm_config_cache="$deps/npm-cache"
npm_config_update_notifier=false
export npm_config_cache npm_config_update_notifier
if (cd "$deps" && npm ci --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1); then
    cp "$source_dir/package-lock.json" "$stamp"
    exit 0
fi
if ! npm ping --fetch-timeout=30000 --fetch-retries=0 >/dev/null 2>&1; then
    echo "npm cannot reach its registry: the page tests that drive Chromium are skipped" | tee "$marker"
    exit 77
fi
echo "npm ci failed although the registry answers" >&2
exit 1
