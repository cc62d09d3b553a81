#!/bin/sh
# Benchmarks of the session index at 1,000, 10,000 and 50,000 sessions:
# session.list, one mocked thread.run beside the same turn in an empty data
# folder, and the peak memory of each.
#
#   bench/sessions.sh [build folder] [entries ...]   (default: build 1000 10000 50000;
#                                                     needs hyperfine, GNU time, python3)
#   RUNS=n sets the runs of each timing (default 30).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-1000 10000 50000}
runs=${RUNS:-30}
kelo="$build/kelo"
[ -x "$kelo" ] || { echo "missing $kelo: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

home="$work/home"
sessions="$home/.kelo/sessions"
printf '%s\n' '{"id":1,"method":"session.list"}' >"$work/list.jsonl"
printf '%s\n' '{"id":1,"method":"thread.run","params":{"prompt":"bench","max_steps":1}}' >"$work/turn.jsonl"

# The turn's reply comes from the mock script; the provider only has to be
# configured, it is never called.
unset ARK_API_KEY ARK_BASE_URL ARK_MODEL DASHSCOPE_API_KEY DASHSCOPE_BASE_URL QWEN_MODEL DEEPSEEK_MODEL USERPROFILE
export HOME="$home" DEEPSEEK_API_KEY=bench-key DEEPSEEK_BASE_URL=http://127.0.0.1:9
export KELO_AGENT_MOCK_SCRIPT='[{"content":"好的"}]'
serve() { echo "$kelo --headless --stdio <$work/$1 >/dev/null"; }

# An index of $1 entries as the store writes it (two-space indentation,
# sorted keys, no final line feed), first prompts of 20 Chinese characters.
make_index() {
    python3 -c 'import json, random, sys
n = int(sys.argv[1])
rng = random.Random(36)
chars = "会话列表打开测试中文提示帮我写一个脚本整理文件夹里的照片按日期分类并生成报告"
sessions = [{"created_at": "", "first_prompt": "".join(rng.choice(chars) for _ in range(20)),
             "forked_from_turn_id": "", "id": "session-%d" % (1700000000000000000 + i * 1000003),
             "parent_session_id": "", "turns": rng.randint(0, 40), "updated_at": ""} for i in range(n)]
index = {"schema": "kelo.sessions.index.v1", "sessions": sessions}
sys.stdout.write(json.dumps(index, indent=2, sort_keys=True, ensure_ascii=False))' "$1"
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

# The median of each command of a hyperfine JSON export, and its processor
# time (user + system, mean), which a busy machine inflates less.
medians() {
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("   median %-12s %8.2f ms   cpu %8.2f ms" % (r["command"], r["median"] * 1000, (r["user"] + r["system"]) * 1000))' "$1"
}

peak_kib() {
    /usr/bin/time -v "$kelo" --headless --stdio <"$work/$1" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

echo "== empty data folder: one mocked thread.run"
rm -rf "$home"
mkdir -p "$home"
hyperfine --warmup 2 --runs "$runs" --prepare "rm -rf $home/.kelo" --export-json "$work/empty.json" \
    -n empty-turn "$(serve turn.jsonl)"
medians "$work/empty.json"
rm -rf "$home/.kelo"
printf 'peak memory: empty-turn %s KiB\n' "$(peak_kib turn.jsonl)"

for size in $sizes; do
    rm -rf "$home"
    mkdir -p "$sessions"
    make_index "$size" >"$work/index-$size.json"
    bytes=$(wc -c <"$work/index-$size.json")
    restore="rm -rf $home/.kelo && mkdir -p $sessions && cp $work/index-$size.json $sessions/index.json"
    sh -c "$restore"

    # The figures mean something only when the answers are right.
    listed=$("$kelo" --headless --stdio <"$work/list.jsonl" | python3 -c 'import json, sys
print(len(json.load(sys.stdin)["result"]["sessions"]))')
    [ "$listed" = "$size" ] || { echo "session.list answered $listed entries, not $size" >&2; exit 1; }
    "$kelo" --headless --stdio <"$work/turn.jsonl" | grep -q '"ok":true' || { echo "the mocked turn failed" >&2; exit 1; }
    check_index $((size + 1))

    echo "== $size sessions (index of $bytes bytes)"
    sh -c "$restore"
    hyperfine --warmup 2 --runs "$runs" --export-json "$work/list-$size.json" -n session.list "$(serve list.jsonl)"
    medians "$work/list-$size.json"
    hyperfine --warmup 2 --runs "$runs" --prepare "$restore" --export-json "$work/turn-$size.json" \
        -n turn "$(serve turn.jsonl)"
    medians "$work/turn-$size.json"
    sh -c "$restore"
    list_kib=$(peak_kib list.jsonl)
    turn_kib=$(peak_kib turn.jsonl)
    printf 'peak memory: session.list %s KiB (%s× the index), turn %s KiB\n' "$list_kib" \
        "$(python3 -c "print('%.1f' % ($list_kib * 1024 / $bytes))")" "$turn_kib"
done
