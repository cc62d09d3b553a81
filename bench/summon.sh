#!/bin/sh
# The window as the user sees it, on a private X server (a fresh Xvfb for
# each run), read straight off the screen by kelo_bench_summon_probe:
#   - exec to the page on screen: a bare WebKitGTK window showing
#     ui/index.html, and Kelo with Alt+Space pressed once its window exists;
#   - Alt+Space to the page on screen, for the first summon (4 s after
#     start) and a later one.
# Both programs share one shader cache, warmed by a run of each first.
#
#   bench/summon.sh [build folder]   (default: build; RUNS=5 by default)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-5}
probe="$build/bench/kelo_bench_summon_probe"
bare="$build/bench/kelo_bench_bare_webview"
kelo="$build/kelo"
page="$here/../ui/index.html"
for program in "$probe" "$bare" "$kelo"; do
    [ -x "$program" ] || { echo "missing $program: build the project first" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/home" "$work/cache"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share" NO_AT_BRIDGE=1 KELO_MEMORY_AUTO=0
export KELO_ENGINE_DIR="$work/no-engine" DEEPSEEK_API_KEY=bench-key DEEPSEEK_BASE_URL=http://127.0.0.1:9
unset XDG_RUNTIME_DIR ARK_API_KEY DASHSCOPE_API_KEY

start_x() {
    rm -f "$work/display"
    # -noreset: a server resets when its last client leaves (xdotool here)
    # and refuses a client that comes during the reset.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
    xvfb=$!
    tries=0
    until [ -s "$work/display" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || { echo "Xvfb did not start" >&2; exit 1; }
        sleep 0.05
    done
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}

stop_x() {
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
}

# One probe run on a fresh X server: LABEL then the probe's words; its
# figures are appended to the out file.
measure() {
    label=$1
    shift
    start_x
    PROBE_LABEL="$label" "$probe" "$@" >>"$work/out" || echo "probe failed: $*" >&2
    stop_x
}

median() {
    grep "^$1 " "$work/out" | awk '{print $2}' | sort -n | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'
}

: >"$work/out"
measure bare start "$bare" "$page"
measure kelo start "$kelo"
: >"$work/out"
run=1
while [ "$run" -le "$runs" ]; do
    measure bare start "$bare" "$page"
    measure kelo start "$kelo"
    measure kelo summon "$kelo"
    run=$((run + 1))
done

bare_start=$(median bare_exec_to_page_ms)
kelo_start=$(median kelo_exec_to_page_ms)
printf 'medians of %s runs (ms)\n' "$runs"
printf '  exec -> page on screen: bare web view %s, Kelo %s (ratio %s)\n' "$bare_start" "$kelo_start" \
    "$(awk -v a="$kelo_start" -v b="$bare_start" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')"
printf '  Alt+Space -> page on screen: first summon %s, later summon %s\n' "$(median first_summon_ms)" \
    "$(median later_summon_ms)"
