#!/usr/bin/env python3
"""A scripted MCP server over stdio for the client's fault paths.

usage: fake_mcp_server.py MODE
Every message received is appended as one line to $FAKE_MCP_RECEIVED when
that is set, so tests can see what reached the server.

Modes:
  ok            answers initialize, tools/list and tools/call (see call())
  silent-init   never answers anything
  notify-first  a notification and a server request before every reply
  noise         log text, blank and CRLF lines around every reply
  error-reply   tools/call answers with an `error` member
  pages         tools/list in five pages of one tool each
  names         a dotted name, a 70-character name, odd schemas, no name
  clashing      names that share a slug, and one listed twice
  die-once      the first tools/call ever (per $FAKE_MCP_STATE) exits unanswered
  bad-utf8      a line that is not UTF-8, then the reply, on tools/call
  slow-call     tools/call is never answered
  progress-call tools/call is never answered, but a progress notification
                comes every $FAKE_MCP_PROGRESS_MS (default 100) ms
  linger        like ok, but stays alive after its input ends
  hinted        tools with and without annotations.destructiveHint and
                readOnlyHint
  long-call     tools/call is answered after $FAKE_MCP_CALL_MS (default
                30000) ms; meanwhile, when the call carries
                params._meta.progressToken, a progress notification with that
                token comes every $FAKE_MCP_PROGRESS_MS (default 5000) ms
  deaf-once     the first process ever (per $FAKE_MCP_STATE) closes its stdin
                before it answers its first tools/list, and stays alive
  browser       lists browser_wait_for, which is never answered, and
                browser_snapshot, which answers with the server's pid, as a
                browser server's tools that wait on a page and read it

Tools of call(): echo and any unknown name echo their arguments; two, fail,
fail-text, empty, env (the server's environment), count (how many calls this
process has answered, this one included), image and audio (an item of
`bytes` bytes, default 3), blob (a resource of `bytes` bytes) and
text-resource.
"""
import base64
import json
import os
import signal
import sys
import threading
import time

MODE = sys.argv[1] if len(sys.argv) > 1 else "ok"
out = sys.stdout.buffer


# The progress thread writes beside the main loop: one line at a time.
send_lock = threading.Lock()


def send_raw(data):
    with send_lock:
        out.write(data)
        out.flush()


def send(message):
    send_raw(json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n")


def record(message):
    path = os.environ.get("FAKE_MCP_RECEIVED")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(message, ensure_ascii=False, sort_keys=True) + "\n")


def tool(name, **extra):
    entry = {"name": name, "description": "tool " + name,
             "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}}}
    entry.update(extra)
    return entry


def tools_page(params):
    if MODE == "pages":
        cursor = params.get("cursor")
        page = 0 if cursor is None else int(cursor.split("-")[1])
        result = {"tools": [tool("page%d" % page)]}
        if page < 4:
            result["nextCursor"] = "c-%d" % (page + 1)
        return result
    if MODE == "names":
        bare = {"name": "bare"}
        odd = {"name": "odd", "description": 7, "inputSchema": "object"}
        # With the server named "fake", "y" * 53 is offered as exactly 64 characters.
        return {"tools": [tool("files.read"), tool("x" * 70), tool("y" * 53), bare, odd, {"description": "no name"}],
                "nextCursor": None}
    if MODE == "hinted":
        return {"tools": [tool("edit_file", annotations={"destructiveHint": True, "readOnlyHint": False}),
                          tool("stamp.it", annotations={"destructiveHint": True}),
                          tool("peek", annotations={"destructiveHint": False, "readOnlyHint": True}),
                          tool("flag", annotations={"destructiveHint": "true"}),
                          tool("look"),
                          tool("git_clean", annotations={"readOnlyHint": False}),
                          tool("append_note", annotations={"readOnlyHint": False, "destructiveHint": False}),
                          tool("vague", annotations={"readOnlyHint": "false"})]}
    if MODE == "browser":
        return {"tools": [tool("browser_wait_for"), tool("browser_snapshot")]}
    if MODE == "clashing":
        return {"tools": [tool("do.it"), tool("do_it"), tool("a.b"), tool("a,b"), tool("echo"), tool("echo")]}
    return {"tools": [tool("echo"), tool("two")]}


calls_answered = 0


def zeros_base64(arguments):
    size = arguments.get("bytes", 3) if isinstance(arguments, dict) else 3
    return base64.b64encode(bytes(size)).decode("ascii")


def call(params):
    global calls_answered
    calls_answered += 1
    name = params.get("name")
    arguments = params.get("arguments")
    if name == "count":
        return {"content": [{"type": "text", "text": str(calls_answered)}]}
    if name == "audio":
        return {"content": [{"type": "audio", "data": zeros_base64(arguments), "mimeType": "audio/wav"}]}
    if name == "blob":
        return {"content": [{"type": "text", "text": "the report:"},
                            {"type": "resource", "resource": {"uri": "file:///tmp/report.pdf",
                                                              "mimeType": "application/pdf",
                                                              "blob": zeros_base64(arguments)}}]}
    if name == "text-resource":
        return {"content": [{"type": "resource", "resource": {"uri": "file:///tmp/a.txt", "text": "hello"}}]}
    if name == "fail":
        return {"content": [{"type": "text", "text": "it failed"}], "isError": True}
    if name == "fail-text":
        return {"content": [{"type": "text", "text": "not really"}], "isError": "true"}
    if name == "two":
        return {"content": [{"type": "text", "text": "first"}, {"type": "text", "text": "second"}]}
    if name == "image":
        return {"content": [{"type": "image", "data": zeros_base64(arguments), "mimeType": "image/png"}],
                "structuredContent": {"width": 1, "height": 1}}
    if name == "empty":
        return {"content": [], "structured": {"n": 1}}
    if name == "env":
        return {"content": [{"type": "text", "text": json.dumps(dict(os.environ), sort_keys=True)}]}
    return {"content": [{"type": "text", "text": "called " + str(name) + " with " +
                         json.dumps(arguments, ensure_ascii=False, sort_keys=True, separators=(",", ":"))}]}


def reply(message, result):
    if MODE == "notify-first":
        send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info"}})
        send({"jsonrpc": "2.0", "id": "srv-1", "method": "roots/list", "params": {}})
        send({"jsonrpc": "2.0", "id": 999, "result": {"late": True}})
    if MODE == "noise":
        send_raw(b"server starting up...\n\n   \n{not json\n")
        send_raw(json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result}).encode() + b"\r\n")
        return
    send({"jsonrpc": "2.0", "id": message["id"], "result": result})


def report_progress(request_id):
    pause = int(os.environ.get("FAKE_MCP_PROGRESS_MS", "100")) / 1000
    step = 0
    while True:
        step += 1
        send({"jsonrpc": "2.0", "method": "notifications/progress",
              "params": {"progressToken": request_id, "progress": step}})
        time.sleep(pause)


def long_call(message):
    params = message.get("params") or {}
    token = (params.get("_meta") or {}).get("progressToken")
    length = int(os.environ.get("FAKE_MCP_CALL_MS", "30000")) / 1000
    pause = int(os.environ.get("FAKE_MCP_PROGRESS_MS", "5000")) / 1000
    started = time.monotonic()
    step = 0
    while True:
        left = length - (time.monotonic() - started)
        if left <= 0:
            break
        time.sleep(min(pause, left))
        if token is not None and time.monotonic() - started < length:
            step += 1
            send({"jsonrpc": "2.0", "method": "notifications/progress",
                  "params": {"progressToken": token, "progress": step}})
    reply(message, call(params))


def first_process(state_name):
    state = os.environ[state_name]
    if os.path.exists(state):
        return False
    open(state, "w").close()
    return True


def handle(message):
    method = message.get("method")
    if "id" not in message:
        return
    if MODE == "silent-init":
        return
    if method == "initialize":
        reply(message, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                        "serverInfo": {"name": "fake-mcp", "version": "1.2.3"}})
    elif method == "tools/list":
        if MODE == "deaf-once" and first_process("FAKE_MCP_STATE"):
            # Whatever the client writes next finds nobody reading.
            os.close(0)
            reply(message, tools_page(message.get("params") or {}))
            while True:
                time.sleep(1)
        reply(message, tools_page(message.get("params") or {}))
    elif method == "tools/call":
        if MODE == "error-reply":
            send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32000, "message": "boom"}})
            return
        if MODE == "slow-call":
            return
        if MODE == "browser":
            name = (message.get("params") or {}).get("name")
            if name == "browser_wait_for":
                return
            if name == "browser_snapshot":
                reply(message, {"content": [{"type": "text", "text": "page of server %d" % os.getpid()}]})
                return
        if MODE == "progress-call":
            threading.Thread(target=report_progress, args=(message["id"],), daemon=True).start()
            return
        if MODE == "long-call":
            threading.Thread(target=long_call, args=(message,), daemon=True).start()
            return
        if MODE == "die-once" and first_process("FAKE_MCP_STATE"):
            os._exit(3)
        if MODE == "bad-utf8":
            send_raw(b"\xff\xfe not utf-8\n")
        reply(message, call(message.get("params") or {}))
    else:
        send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32601, "message": "Method not found"}})


def main():
    if MODE == "linger":
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    for raw in sys.stdin.buffer:
        try:
            message = json.loads(raw.decode("utf-8"))
        except ValueError:
            continue
        record(message)
        handle(message)
    if MODE == "linger":
        while True:
            time.sleep(1)


if __name__ == "__main__":
    main()
