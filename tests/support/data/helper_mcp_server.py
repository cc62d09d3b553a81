#!/usr/bin/env python3
"""An MCP server that starts helpers of its own and leaves them running.

usage: helper_mcp_server.py PID_FILE
Before it answers anything it starts two idle helpers in its own process
group, both with stdin and stdout on /dev/null: one keeps the server's
environment, the other is started without KELO_MCP_SERVER. Then it writes
"<server pid> <helper pid> <stranger pid>" to PID_FILE (renamed into place)
and answers initialize and tools/list until its input ends. It ends then;
the helpers do not.
"""
import json
import os
import subprocess
import sys

IDLE = [sys.executable, "-c", "import time\nwhile True:\n    time.sleep(60)"]
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def send(message):
    sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def main():
    pid_file = sys.argv[1]
    helper = subprocess.Popen(IDLE, **QUIET)
    stranger_env = {k: v for k, v in os.environ.items() if k != "KELO_MCP_SERVER"}
    stranger = subprocess.Popen(IDLE, env=stranger_env, **QUIET)
    with open(pid_file + ".tmp", "w") as f:
        f.write("%d %d %d\n" % (os.getpid(), helper.pid, stranger.pid))
    os.rename(pid_file + ".tmp", pid_file)
    for raw in sys.stdin.buffer:
        try:
            message = json.loads(raw)
        except ValueError:
            continue
        if not isinstance(message, dict) or "id" not in message:
            continue
        method = message.get("method")
        if method == "initialize":
            result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                      "serverInfo": {"name": "helped", "version": "1"}}
        elif method == "tools/list":
            result = {"tools": [{"name": "echo", "description": "tool echo", "inputSchema": {"type": "object"}}]}
        else:
            send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32601, "message": "Method not found"}})
            continue
        send({"jsonrpc": "2.0", "id": message["id"], "result": result})


if __name__ == "__main__":
    main()
