#!/bin/sh
# Concurrent turns on one data folder: PROCESSES headless servers start at
# once on one HOME, each runs TURNS mocked thread.run requests in its own
# session; then every answered session must be in the index with all its
# turns, the index in the store's format and every trace line whole. Each
# round is also run with a HOME for every server, where no lock is shared:
# the floor the one-HOME round is shown against.
#
# Then KILLS runs in one more HOME, each killed with SIGKILL at a random
# moment of a turn whose reply is 2.4 KB: a cut line may stay, but every
# other line must be whole, the killed writers leave at most one temporary
# file per data file (its fixed "<file>.tmp", which the next rewrite of
# that file writes over), and session.list then names every session whose
# rollout has a readable line.
#
#   bench/concurrent.sh [build folder]   (default: build; needs python3)
#   PROCESSES (default 20), TURNS (default 3), ROUNDS (default 5) and
#   KILLS (default 60) set the sizes; CPUS (default all) the processors
#   the servers run on.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
processes=${PROCESSES:-20}
turns=${TURNS:-3}
rounds=${ROUNDS:-5}
kills=${KILLS:-60}
# Every server runs on these processors (taskset).
cpus=${CPUS:-0-$(($(nproc) - 1))}
pin="taskset -c $cpus"
kelo="$build/kelo"
[ -x "$kelo" ] || { echo "missing $kelo: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The replies come from the mock script, one per turn; the provider only has
# to be configured, it is never called.
unset ARK_API_KEY ARK_BASE_URL ARK_MODEL DASHSCOPE_API_KEY DASHSCOPE_BASE_URL QWEN_MODEL DEEPSEEK_MODEL USERPROFILE
export DEEPSEEK_API_KEY=bench-key DEEPSEEK_BASE_URL=http://127.0.0.1:9
KELO_AGENT_MOCK_SCRIPT=$(python3 -c 'import json, sys; print(json.dumps([{"content": "好的"}] * int(sys.argv[1])))' "$turns")
export KELO_AGENT_MOCK_SCRIPT

: >"$work/requests.jsonl"
turn=1
while [ "$turn" -le "$turns" ]; do
    printf '{"id":%d,"method":"thread.run","params":{"prompt":"bench turn %d","max_steps":1}}\n' "$turn" "$turn" \
        >>"$work/requests.jsonl"
    turn=$((turn + 1))
done

# Prints "answered lost_sessions lost_turns bad_lines"; exits when the index
# is not in the store's format.
check_round() {
    python3 - "$1" "$2" "$3" <<'EOF'
import glob, json, sys
home, outputs, turns = sys.argv[1], sys.argv[2], int(sys.argv[3])
answered = {}
for name in glob.glob(outputs + "/out-*"):
    for line in open(name, encoding="utf-8"):
        result = json.loads(line).get("result") or {}
        if result.get("ok"):
            answered[result["session_id"]] = answered.get(result["session_id"], 0) + 1
text = open(home + "/.kelo/sessions/index.json", encoding="utf-8").read()
index = json.loads(text)
if text != json.dumps(index, indent=2, sort_keys=True, ensure_ascii=False):
    sys.exit("index is not in the store format")
indexed = {entry["id"]: entry["turns"] for entry in index["sessions"]}
lost_sessions = sum(1 for session in answered if session not in indexed)
lost_turns = sum(count - min(count, indexed.get(session, 0)) for session, count in answered.items())
bad = 0
for line in open(home + "/.kelo/trace.jsonl", "rb"):
    try:
        json.loads(line)
    except ValueError:
        bad += 1
print(len(answered), lost_sessions, lost_turns, bad)
EOF
}

# Starts the servers at once, server i with HOME $1/home-i when $2 is
# "separate", all with HOME $1/home when it is "one"; outputs go to $1/out-i.
# Prints the wall time in ms.
start_round() {
    start=$(date +%s%N)
    i=1
    while [ "$i" -le "$processes" ]; do
        if [ "$2" = one ]; then home="$1/home"; else home="$1/home-$i"; fi
        mkdir -p "$home"
        HOME="$home" $pin "$kelo" --headless --stdio <"$work/requests.jsonl" >"$1/out-$i" &
        i=$((i + 1))
    done
    wait
    echo $(( ($(date +%s%N) - start) / 1000000 ))
}

echo "== $processes processes at once, $turns mocked turns each, $rounds rounds: on one HOME and on a HOME each (cpus $cpus)"
total_lost=0
one_times=""
separate_times=""
round=1
while [ "$round" -le "$rounds" ]; do
    # Which layout goes first changes from round to round.
    if [ $((round % 2)) -eq 1 ]; then layouts="one separate"; else layouts="separate one"; fi
    for layout in $layouts; do
        run="$work/$layout-$round"
        mkdir -p "$run"
        elapsed_ms=$(start_round "$run" "$layout")
        if [ "$layout" = one ]; then
            one_times="$one_times $elapsed_ms"
            counts=$(check_round "$run/home" "$run" "$turns")
        else
            separate_times="$separate_times $elapsed_ms"
            # Every HOME checked on its own; the counts add up.
            counts="0 0 0 0"
            i=1
            while [ "$i" -le "$processes" ]; do
                mkdir -p "$run/only-$i"
                mv "$run/out-$i" "$run/only-$i/"
                set -- $counts $(check_round "$run/home-$i" "$run/only-$i" "$turns")
                counts="$(($1 + $5)) $(($2 + $6)) $(($3 + $7)) $(($4 + $8))"
                i=$((i + 1))
            done
        fi
        set -- $counts
        printf 'round %d, %-9s %4d ms, %d sessions answered, %d lost from the index, %d turns lost, %d damaged trace lines\n' \
            "$round" "$layout:" "$elapsed_ms" "$1" "$2" "$3" "$4"
        [ "$1" -eq "$processes" ] || { echo "only $1 of $processes sessions were answered" >&2; exit 1; }
        total_lost=$((total_lost + $2 + $3))
    done
    round=$((round + 1))
done
[ "$total_lost" -eq 0 ] || { echo "sessions or turns were lost" >&2; exit 1; }
python3 - "$one_times" "$separate_times" <<'EOF'
import statistics, sys
one = [int(t) for t in sys.argv[1].split()]
separate = [int(t) for t in sys.argv[2].split()]
ratio = statistics.median(one) / statistics.median(separate)
print("median round: one HOME %.0f ms, a HOME each %.0f ms (the floor): %.2fx, goal within 2.5x: %s" % (
    statistics.median(one), statistics.median(separate), ratio, "met" if ratio <= 2.5 else "missed"))
EOF

[ "$kills" -gt 0 ] || exit 0
echo "== $kills runs killed at a random moment of a turn with a 2.4 KB reply, one HOME"
home="$work/home-kills"
mkdir -p "$home"
reply=$(python3 -c 'print("长" * 800)')
printf '{"id":1,"method":"thread.run","params":{"prompt":"bench","max_steps":1}}\n' >"$work/kill.jsonl"
run=1
while [ "$run" -le "$kills" ]; do
    pause=$(python3 -c 'import random; print("%.3f" % random.uniform(0, 0.3))')
    HOME="$home" KELO_AGENT_MOCK_SCRIPT="[{\"content\":\"$reply\"}]" "$kelo" --headless --stdio \
        <"$work/kill.jsonl" >/dev/null 2>&1 &
    pid=$!
    sleep "$pause"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    run=$((run + 1))
done
left=$(find "$home/.kelo" -name '*.tmp*' | wc -l)
cp "$home/.kelo/sessions/index.json" "$work/index-before.json"
printf '{"id":1,"method":"session.list"}\n' | HOME="$home" "$kelo" --headless --stdio >"$work/listed.json"
after=$(find "$home/.kelo" -name '*.tmp*' | wc -l)
python3 - "$home" "$left" "$after" "$work/listed.json" "$work/index-before.json" <<'EOF'
import glob, json, os, sys
home, left, after, listed_path, index_before = sys.argv[1:6]
def scan(path):
    damaged = glued = whole = 0
    for line in open(path, "rb") if os.path.exists(path) else []:
        if not line.strip():
            continue
        try:
            json.loads(line)
            whole += 1
        except ValueError:
            damaged += 1
            # A cut line with the next record glued onto it holds two schemas.
            glued += line.count(b'"schema":') > 1
    return whole, damaged, glued
whole, damaged, glued = scan(home + "/.kelo/trace.jsonl")
rollouts = [scan(path) for path in glob.glob(home + "/.kelo/sessions/*.jsonl")]
index = json.loads(open(home + "/.kelo/sessions/index.json", encoding="utf-8").read())
print("trace.jsonl: %d whole lines, %d cut, %d with a record glued on" % (whole, damaged, glued))
print("rollouts: %d files, %d cut lines, %d with a record glued on" %
      (len(rollouts), sum(r[1] for r in rollouts), sum(r[2] for r in rollouts)))
print("index parses (%d sessions); temporary files the killed writers left (one per data file at most): %s, after the next start: %s" % (len(index["sessions"]), left, after))
listed = {entry["id"] for entry in json.load(open(listed_path, encoding="utf-8"))["result"]["sessions"]}
readable = [os.path.basename(path)[:-len(".jsonl")] for path in glob.glob(home + "/.kelo/sessions/*.jsonl")
            if scan(path)[0] > 0]
unlisted = [session for session in readable if session not in listed]
before = len(json.load(open(index_before, encoding="utf-8"))["sessions"])
print("session.list after the next start: %d sessions (the index held %d before it); %d of %d readable rollouts not listed" %
      (len(listed), before, len(unlisted), len(readable)))
# A temporary file is some data file's fixed one, and that file is there.
strays = [path for path in glob.glob(home + "/.kelo/**/*.tmp*", recursive=True)
          if not path.endswith(".tmp") or not os.path.exists(path[:-len(".tmp")])]
if glued or sum(r[2] for r in rollouts) or strays:
    sys.exit("a kill damaged more than its own record, or left a temporary file that is no data file's own: %s" % strays)
if unlisted:
    sys.exit("sessions with a readable rollout are not listed")
EOF
