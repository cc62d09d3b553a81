#!/bin/sh
# Benchmarks of the headless server: start → initialize → exit, tools.list,
# a thread.run whose reply streams in 10,000 small chunks (beside curl
# reading the same stream: the floor), and the peak memory of that run.
#
#   bench/run.sh [build folder]      (default: build; needs hyperfine, curl, GNU time)
#   CPU (default 2) is the processor (a) runs on; RUNS_A (default 400) its runs.
#   (a) is shown against its goal, 2.5x /bin/true.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
kelo="$build/kelo"
provider="$build/bench/kelo_bench_fake_provider"
linked_empty="$build/bench/kelo_bench_linked_empty"
for program in "$kelo" "$provider" "$linked_empty"; do
    [ -x "$program" ] || { echo "missing $program: build the project first" >&2; exit 1; }
done

work=$(mktemp -d)
provider_pid=""
cleanup() {
    [ -n "$provider_pid" ] && kill "$provider_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkfifo "$work/port"
"$provider" 10000 >"$work/port" &
provider_pid=$!
read -r port <"$work/port"
url="http://127.0.0.1:$port"

home="$work/home"
mkdir -p "$home"
printf '%s\n' '{"id":1,"method":"initialize"}' >"$work/initialize.jsonl"
printf '%s\n' '{"id":1,"method":"tools.list"}' >"$work/tools.jsonl"
printf '%s\n' '{"id":1,"method":"thread.run","params":{"prompt":"bench","max_steps":1}}' >"$work/thread.jsonl"

# Only the fake provider is configured: a fresh HOME (no .env, no
# apis.json) and no other provider variables.
unset ARK_API_KEY ARK_BASE_URL ARK_MODEL DASHSCOPE_API_KEY DASHSCOPE_BASE_URL QWEN_MODEL DEEPSEEK_MODEL USERPROFILE
export HOME="$home" DEEPSEEK_API_KEY=bench-key DEEPSEEK_BASE_URL="$url"
serve() { echo "$kelo --headless --stdio <$work/$1 >/dev/null"; }
reset_home="rm -rf $home/.kelo"

# The reply must really stream through before the figures mean anything.
reply=$("$kelo" --headless --stdio <"$work/thread.jsonl")
case "$reply" in
*'"ok":true'*'w9 '*) ;;
*) echo "thread.run did not stream the reply: $(printf '%s' "$reply" | cut -c1-300)" >&2; exit 1 ;;
esac

# Medians of a hyperfine JSON export, one line per command.
medians() {
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("   median %-10s %8.2f ms" % (r["command"], r["median"] * 1000))' "$1"
}

echo "== (a) start, initialize, exit (beside /bin/true: what starting any process costs here), on cpu ${CPU:-2}"
# Started directly, without a shell in between, taking turns on one processor.
# Beside them, an empty program linking the same libraries: what loading
# them costs on this machine before any of kelo's own work.
start_times=$(taskset -c "${CPU:-2}" python3 "$here/start_times.py" "${RUNS_A:-400}" \
    initialize "$work/initialize.jsonl" "$kelo" --headless --stdio -- \
    linked-empty "$work/initialize.jsonl" "$linked_empty" -- \
    /bin/true "$work/initialize.jsonl" /bin/true)
printf '%s\n' "$start_times"
printf '%s\n' "$start_times" | awk '$1 == "initialize" {
    printf "   goal: within %.1fx /bin/true: %s\n", goal, ($11 + 0 <= goal) ? "met" : "missed" }' goal=2.5

echo "== (b) tools.list"
hyperfine --warmup 5 --runs 100 --export-json "$work/b.json" -n tools.list "$(serve tools.jsonl)"
medians "$work/b.json"

echo "== (c) thread.run streaming 10,000 chunks, beside curl reading the same stream"
hyperfine --warmup 3 --runs 40 --prepare "$reset_home" --export-json "$work/c.json" \
    -n kelo "$(serve thread.jsonl)" \
    -n curl "curl -sN -X POST -H 'Content-Type: application/json' -d '{}' $url/chat/completions -o /dev/null"
medians "$work/c.json"

echo "== (d) peak memory (maximum resident set size)"
for name in initialize.jsonl tools.jsonl thread.jsonl; do
    rm -rf "$home/.kelo"
    kb=$(/usr/bin/time -v "$kelo" --headless --stdio <"$work/$name" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    printf '%-18s %6s KiB\n' "$name" "$kb"
done
