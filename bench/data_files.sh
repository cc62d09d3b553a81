#!/bin/sh
# The headless server with a FIFO or a link to /dev/zero in place of each of
# its data files, beside the same requests with the file missing and beside
# a server that only answers initialize: how long the requests take to be
# answered and the process's peak memory (VmHWM, read while it runs).
#
#   bench/data_files.sh [build folder]      (needs python3)
#   RUNS=n sets the runs of each case (default 5); LIMIT=s the wait for an
#   answer before a case counts as hung (default 5).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
kelo="$build/kelo"
[ -x "$kelo" ] || { echo "missing $kelo: build the project first" >&2; exit 1; }

unset ARK_API_KEY ARK_BASE_URL ARK_MODEL DASHSCOPE_API_KEY DASHSCOPE_BASE_URL QWEN_MODEL DEEPSEEK_MODEL USERPROFILE
export DEEPSEEK_API_KEY=bench-key DEEPSEEK_BASE_URL=http://127.0.0.1:9
# One turn that reads the task state and the trace (task_status) and asks
# the exec policy about a command; the provider is never called.
export KELO_AGENT_MOCK_SCRIPT='[{"tool_calls":[{"name":"task_status","arguments":{}},{"name":"run_shell","arguments":{"command":"echo hi"}}]},{"content":"完成"}]'

exec python3 - "$kelo" "${RUNS:-5}" "${LIMIT:-5}" <<'PYTHON'
import json, os, select, shutil, statistics, subprocess, sys, tempfile, time

kelo, runs, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
requests = [
    {"id": 1, "method": "initialize"},
    {"id": 2, "method": "tools.list"},
    {"id": 3, "method": "session.list"},
    {"id": 4, "method": "session.resume", "params": {"session_id": "session-1"}},
    {"id": 5, "method": "thread.run", "params": {"prompt": "看看任务状态", "max_steps": 4}},
]
files = ["sessions/index.json", "sessions/session-1.jsonl", "trace.jsonl", "tasks/latest.json", "memory.md",
         "exec-approved-prefixes.json", "apis.json", "agent.json", ".env", "mcp.json", "mcp.pids"]
# task_status reads the trace only beside a task state.
beside = {"trace.jsonl": ("tasks/latest.json", '{"schema":"kelo.task_state.v1"}')}

def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0

def serve(file, trap, script):
    home = tempfile.mkdtemp(prefix="kelo-data-files-")
    try:
        data = os.path.join(home, ".kelo")
        os.makedirs(data)
        if file in beside:
            name, text = beside[file]
            os.makedirs(os.path.dirname(os.path.join(data, name)), exist_ok=True)
            open(os.path.join(data, name), "w").write(text)
        if file:
            path = os.path.join(data, file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if trap == "fifo":
                os.mkfifo(path)
            elif trap == "zero":
                os.symlink("/dev/zero", path)
        env = dict(os.environ, HOME=home)
        child = subprocess.Popen([kelo, "--headless", "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        start = time.monotonic()
        answered = True
        for request in script:
            child.stdin.write((json.dumps(request, ensure_ascii=False) + "\n").encode())
            child.stdin.flush()
            ready, _, _ = select.select([child.stdout], [], [], limit)
            if not ready or not child.stdout.readline():
                answered = False
                break
        elapsed = time.monotonic() - start
        peak = peak_kb(child.pid)
        if answered:
            child.stdin.close()
            child.wait(timeout=limit)
        else:
            os.killpg(child.pid, 9)
            child.wait()
        return elapsed, peak, answered
    finally:
        shutil.rmtree(home, ignore_errors=True)

def measure(file, trap, script):
    results = [serve(file, trap, script) for _ in range(runs)]
    times = [r[0] * 1000 for r in results]
    peaks = [r[1] / 1024 for r in results]
    hung = sum(1 for r in results if not r[2])
    text = f"{statistics.median(times):.1f} ms / {statistics.median(peaks):.1f} MB"
    return text + (f" (hung {hung}/{runs})" if hung else "")

print(f"medians of {runs} runs: time until the last answer / VmHWM")
print(f"| idle (initialize only) | {measure(None, None, requests[:1])} |")
print("| file | missing | FIFO | link to /dev/zero |")
print("|---|---|---|---|")
for file in files:
    row = [measure(file, trap, requests) for trap in ("missing", "fifo", "zero")]
    print(f"| `{file}` | " + " | ".join(row) + " |")
PYTHON
