#!/bin/sh
# Peak memory and processor time of the headless server fed inputs far
# larger than real ones, each beside the idle process (start, initialize,
# exit) measured in the same run:
#   - a 200 MB request line (a thread.run whose prompt is 200 MB),
#   - a prompt just under the request-line limit (15 MiB), a whole turn,
#   - a reply whose first line is one 100 MB content delta,
#   - a 500 reply with a 1 GiB body (four attempts, with their pauses),
#   - read_file of a 200 GB sparse file (the model scripted by
#     KELO_AGENT_MOCK_SCRIPT).
#
#   bench/limits.sh [build folder]      (default: build; needs GNU time, python3, truncate)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
kelo="$build/kelo"
provider="$build/bench/kelo_bench_fake_provider"
for program in "$kelo" "$provider"; do
    [ -x "$program" ] || { echo "missing $program: build the project first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Starts a fake provider with the given arguments; its URL goes to $url.
start_provider() {
    fifo="$work/port"
    rm -f "$fifo"
    mkfifo "$fifo"
    "$provider" "$@" >"$fifo" 2>/dev/null &
    pids="$pids $!"
    read -r port <"$fifo"
    url="http://127.0.0.1:$port"
}
start_provider 10
chunks_url=$url
start_provider delta 104857600
delta_url=$url
start_provider error 1073741824
error_url=$url

home="$work/home"
mkdir -p "$home"
unset ARK_API_KEY ARK_BASE_URL ARK_MODEL DASHSCOPE_API_KEY DASHSCOPE_BASE_URL QWEN_MODEL DEEPSEEK_MODEL USERPROFILE \
    KELO_AGENT_MOCK_SCRIPT
export HOME="$home" DEEPSEEK_API_KEY=bench-key

printf '%s\n' '{"id":1,"method":"initialize"}' >"$work/initialize.jsonl"
printf '%s\n' '{"id":1,"method":"thread.run","params":{"prompt":"hello","max_steps":1}}' >"$work/hello.jsonl"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
with open(work + "/line.jsonl", "w") as out:
    out.write('{"id":1,"method":"thread.run","params":{"prompt":"')
    piece = "a" * (1 << 20)
    for _ in range(200 * 1000 * 1000 // len(piece)):
        out.write(piece)
    out.write('"}}\n{"id":2,"method":"initialize"}\n')
with open(work + "/prompt.jsonl", "w") as out:
    out.write(json.dumps({"id": 1, "method": "thread.run", "params": {"prompt": "p" * (15 << 20), "max_steps": 1}}) + "\n")
path = work + "/huge.log"
with open(work + "/read.jsonl", "w") as out:
    out.write(json.dumps({"id": 1, "method": "thread.run", "params": {"prompt": "看看 " + path, "max_steps": 2}}) + "\n")
with open(work + "/read.script", "w") as out:
    out.write(json.dumps([{"tool_calls": [{"name": "read_file", "arguments": {"path": path}}]}, {"content": "done"}]))
PY
truncate -s 200G "$work/huge.log"

# One run: peak resident memory (KiB), processor time (user + system) and
# wall time; then the start of the answer, to show what the run came to.
measure() {
    name=$1 url=$2 input=$3
    rm -rf "$home/.kelo"
    DEEPSEEK_BASE_URL="$url" /usr/bin/time -f '%M %U %S %e' -o "$work/time" "$kelo" --headless --stdio \
        <"$work/$input" >"$work/out"
    read -r kib user system wall <"$work/time"
    cpu=$(python3 -c "print('%.2f' % ($user + $system))")
    printf '%-24s peak %7s KiB   cpu %6s s   wall %6s s   %s\n' "$name" "$kib" "$cpu" "$wall" \
        "$(head -c 110 "$work/out" | tr '\n' ' ')"
}

echo "== peak memory and time, each beside the idle process"
measure "idle (initialize)" "$chunks_url" initialize.jsonl
measure "short turn" "$chunks_url" hello.jsonl
measure "200 MB request line" "$chunks_url" line.jsonl
measure "15 MiB prompt, a turn" "$chunks_url" prompt.jsonl
measure "100 MB delta" "$delta_url" hello.jsonl
measure "1 GiB 500 body" "$error_url" hello.jsonl
KELO_AGENT_MOCK_SCRIPT=$(cat "$work/read.script") measure "read_file, 200 GB" "$chunks_url" read.jsonl
