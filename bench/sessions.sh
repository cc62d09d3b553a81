#!/bin/sh
# Benchmarks of a data folder that has seen many sessions: for each size
# (1,000 and 10,000 by default) a folder as that many one-turn sessions
# leave it (the index, one rollout per session, each turn's task file and
# its archived copy), then start → initialize, session.list and one mocked
# thread.run, each beside the same in an empty data folder, and the turn
# beside the floor of its index rewrite (kelo_bench_rewrite_floor, built
# here: a plain C program writing, fsyncing and renaming a file of the
# index's size).
#
# Everything is timed without a shell, through kelo_bench_stdin_from (built
# here too), which hands the request file to the program's standard input.
#
#   bench/sessions.sh [build folder] [entries ...]   (default: build 1000 10000;
#                                                     needs hyperfine, GNU time, python3, cc)
#   RUNS=n sets the runs of each timing (default 30).
#   BEFORE=/path/to/kelo times another build's list and turn beside this one's.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-1000 10000}
runs=${RUNS:-30}
kelo="$build/kelo"
before=${BEFORE:-}
[ -x "$kelo" ] || { echo "missing $kelo: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

home="$work/home"
sessions="$home/.kelo/sessions"
printf '%s\n' '{"id":1,"method":"initialize"}' >"$work/start.jsonl"
printf '%s\n' '{"id":1,"method":"session.list"}' >"$work/list.jsonl"
printf '%s\n' '{"id":1,"method":"thread.run","params":{"prompt":"bench","max_steps":1}}' >"$work/turn.jsonl"
cc -O2 -o "$work/rewrite_floor" "$here/rewrite_floor.c"
cc -O2 -o "$work/stdin_from" "$here/stdin_from.c"

# The turn's reply comes from the mock script; the provider only has to be
# configured, it is never called.
unset ARK_API_KEY ARK_BASE_URL ARK_MODEL DASHSCOPE_API_KEY DASHSCOPE_BASE_URL QWEN_MODEL DEEPSEEK_MODEL USERPROFILE
export HOME="$home" DEEPSEEK_API_KEY=bench-key DEEPSEEK_BASE_URL=http://127.0.0.1:9
export KELO_AGENT_MOCK_SCRIPT='[{"content":"好的"}]'
serve() { echo "$work/stdin_from $work/$1 ${2:-$kelo} --headless --stdio"; }

# The files one real mocked turn leaves, as templates for the folder.
rm -rf "$home" && mkdir -p "$home"
"$kelo" --headless --stdio <"$work/turn.jsonl" | grep -q '"ok":true' || { echo "the mocked turn failed" >&2; exit 1; }
mv "$home/.kelo" "$work/template"

# A data folder of $2 one-turn sessions in $1: the index as the store writes
# it (two-space indentation, sorted keys, no final line feed, first prompts
# of 20 Chinese characters), each session's rollout and each turn's task
# file in tasks/ and tasks/archive/, all made from the template turn's files.
make_folder() {
    python3 - "$1" "$2" "$work/template" <<'PY'
import glob, json, os, random, sys
folder, n, template = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rollout = open(glob.glob(template + "/sessions/session-*.jsonl")[0], encoding="utf-8").read()
old_session = json.loads(rollout.splitlines()[0])["session_id"]
task_path = [p for p in glob.glob(template + "/tasks/task-*.json")][0]
task = open(task_path, encoding="utf-8").read()
old_task = os.path.basename(task_path)[:-len(".json")]
date = json.load(open(template + "/sessions/index.json", encoding="utf-8"))["sessions"][0]["created_at"]
os.makedirs(folder + "/sessions")
os.makedirs(folder + "/tasks/archive")
rng = random.Random(36)
chars = "会话列表打开测试中文提示帮我写一个脚本整理文件夹里的照片按日期分类并生成报告"
entries = []
for i in range(n):
    sid = "session-%d" % (1700000000000000000 + i * 1000003)
    tid = "task-%d" % (1700000000000000500 + i * 1000003)
    entries.append({"created_at": date, "first_prompt": "".join(rng.choice(chars) for _ in range(20)),
                    "forked_from_turn_id": "", "id": sid, "parent_session_id": "", "turns": rng.randint(0, 40),
                    "updated_at": date})
    with open("%s/sessions/%s.jsonl" % (folder, sid), "w", encoding="utf-8") as out:
        out.write(rollout.replace(old_session, sid))
    text = task.replace(old_task, tid)
    for where in ("tasks", "tasks/archive"):
        with open("%s/%s/%s.json" % (folder, where, tid), "w", encoding="utf-8") as out:
            out.write(text)
    if i == n - 1:
        with open(folder + "/tasks/latest.json", "w", encoding="utf-8") as out:
            out.write(text)
index = {"schema": "kelo.sessions.index.v1", "sessions": entries}
with open(folder + "/sessions/index.json", "w", encoding="utf-8") as out:
    out.write(json.dumps(index, indent=2, sort_keys=True, ensure_ascii=False))
PY
}

# Exits unless the index holds $1 entries and is byte for byte what the
# store writes.
check_index() {
    python3 -c 'import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
index = json.loads(text)
if len(index["sessions"]) != int(sys.argv[2]):
    sys.exit("index holds %d entries, not %s" % (len(index["sessions"]), sys.argv[2]))
if text != json.dumps(index, indent=2, sort_keys=True, ensure_ascii=False):
    sys.exit("index is not in the store format")' "$sessions/index.json" "$1"
}

# The median (ms) of a hyperfine JSON export's command $2.
median_of() {
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    if r["command"] == sys.argv[2]: print("%.2f" % (r["median"] * 1000))' "$1" "$2"
}

# Each command's median and its processor time (user + system, mean),
# which a busy machine inflates less.
medians() {
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("   median %-16s %8.2f ms   cpu %8.2f ms" % (r["command"], r["median"] * 1000, (r["user"] + r["system"]) * 1000))' "$1"
}

# hyperfine $1 (export name) [hyperfine options] -- name command ...
timed() {
    name=$1
    shift
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/$name.json" "$@" >/dev/null
    medians "$work/$name.json"
}

peak_kib() {
    /usr/bin/time -v "$kelo" --headless --stdio <"$work/$1" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

echo "== empty data folder"
rm -rf "$home" && mkdir -p "$home"
timed empty-start -n empty-start "$(serve start.jsonl)"
timed empty-list --prepare "rm -rf $home/.kelo" -n empty-list "$(serve list.jsonl)"
timed empty-turn --prepare "rm -rf $home/.kelo" -n empty-turn "$(serve turn.jsonl)"
rm -rf "$home/.kelo"
printf 'peak memory: empty-turn %s KiB\n' "$(peak_kib turn.jsonl)"
empty_start=$(median_of "$work/empty-start.json" empty-start)
empty_turn=$(median_of "$work/empty-turn.json" empty-turn)

for size in $sizes; do
    seed="$work/seed-$size"
    make_folder "$seed" "$size"
    bytes=$(wc -c <"$seed/sessions/index.json")
    files=$(find "$seed" -type f | wc -l)
    rm -rf "$home" && mkdir -p "$home" && cp -a "$seed" "$home/.kelo"
    restore="cp $seed/sessions/index.json $sessions/index.json"

    # The figures mean something only when the answers are right.
    listed=$("$kelo" --headless --stdio <"$work/list.jsonl" | python3 -c 'import json, sys
print(len(json.load(sys.stdin)["result"]["sessions"]))')
    [ "$listed" = "$size" ] || { echo "session.list answered $listed entries, not $size" >&2; exit 1; }
    "$kelo" --headless --stdio <"$work/turn.jsonl" | grep -q '"ok":true' || { echo "the mocked turn failed" >&2; exit 1; }
    check_index $((size + 1))
    sh -c "$restore"

    echo "== $size sessions ($files files; index of $bytes bytes)"
    set -- -n start "$(serve start.jsonl)"
    [ -n "$before" ] && set -- "$@" -n before-start "$(serve start.jsonl "$before")"
    timed "start-$size" "$@"
    set -- -n session.list "$(serve list.jsonl)"
    [ -n "$before" ] && set -- "$@" -n before-list "$(serve list.jsonl "$before")"
    timed "list-$size" "$@"
    set -- -n turn "$(serve turn.jsonl)"
    [ -n "$before" ] && set -- "$@" -n before-turn "$(serve turn.jsonl "$before")"
    timed "turn-$size" --prepare "$restore" "$@"
    timed "floor-$size" -n rewrite-floor "$work/rewrite_floor $work/floor-target $bytes"
    sh -c "$restore"
    list_kib=$(peak_kib list.jsonl)
    turn_kib=$(peak_kib turn.jsonl)
    printf 'peak memory: session.list %s KiB (%s× the index), turn %s KiB\n' "$list_kib" \
        "$(python3 -c "print('%.1f' % ($list_kib * 1024 / $bytes))")" "$turn_kib"

    start=$(median_of "$work/start-$size.json" start)
    turn=$(median_of "$work/turn-$size.json" turn)
    floor=$(median_of "$work/floor-$size.json" rewrite-floor)
    printf 'start: %s ms, %s× the empty folder (%s ms)\n' "$start" "$(ratio "$start" "$empty_start")" "$empty_start"
    bound=$(python3 -c "print('%.2f' % (2 * ($empty_turn + $floor)))")
    printf 'turn: %s ms, %s× the goal of 2 × (the empty turn %s ms + the rewrite floor %s ms) = %s ms: %s\n' "$turn" \
        "$(ratio "$turn" "$bound")" "$empty_turn" "$floor" "$bound" \
        "$(python3 -c "print('met' if $turn <= $bound else 'missed')")"
    list=$(median_of "$work/list-$size.json" session.list)
    printf 'session.list: %s ms, goal under 50 ms: %s\n' "$list" "$(python3 -c "print('met' if $list < 50 else 'missed')")"
    if [ -n "$before" ]; then
        printf 'session.list: %s× the other build (%s ms)\n' \
            "$(ratio "$list" "$(median_of "$work/list-$size.json" before-list)")" "$(median_of "$work/list-$size.json" before-list)"
    fi
    rm -rf "$seed"
done
