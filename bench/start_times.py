#!/usr/bin/env python3
"""Times programs started directly (posix_spawn: no shell whose own start
would be subtracted), each with its own standard input file and standard
output to /dev/null. The programs take turns, so the machine's load falls
on all alike. The last program is the floor the others are shown against.

    start_times.py RUNS NAME INPUT PROGRAM [ARG...] [-- NAME INPUT PROGRAM ...]

Prints per program the median and mean wall time from spawn to reaped, the
median processor time (user + system) and the median as a multiple of the
floor's."""
import os
import statistics
import sys
import time


def parse(words):
    commands, current = [], []
    for word in words + ["--"]:
        if word != "--":
            current.append(word)
            continue
        if len(current) < 3:
            sys.exit("each program needs a name, an input file and a command")
        commands.append({"name": current[0], "input": current[1], "argv": current[2:], "wall": [], "cpu": []})
        current = []
    return commands


def run_once(command, devnull, keep):
    actions = [(os.POSIX_SPAWN_OPEN, 0, command["input"], os.O_RDONLY, 0), (os.POSIX_SPAWN_DUP2, devnull, 1)]
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(command["argv"][0], command["argv"], os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    end = time.perf_counter_ns()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s exited with %d" % (command["name"], code))
    if keep:
        command["wall"].append((end - start) / 1e6)
        command["cpu"].append((usage.ru_utime + usage.ru_stime) * 1e3)


def main():
    runs = int(sys.argv[1])
    commands = parse(sys.argv[2:])
    devnull = os.open(os.devnull, os.O_WRONLY)
    for i in range(max(5, runs // 10) + runs):
        # Each round in another order: no program always follows the same one.
        for k in range(len(commands)):
            run_once(commands[(i + k) % len(commands)], devnull, keep=i >= max(5, runs // 10))
    floor = commands[-1]
    floor_median = statistics.median(floor["wall"])
    for command in commands:
        median = statistics.median(command["wall"])
        print("   %-22s median %7.3f ms   mean %7.3f ms   cpu %6.3f ms   %5.2fx %s" % (
            command["name"], median, statistics.mean(command["wall"]), statistics.median(command["cpu"]),
            median / floor_median, floor["name"]))


main()
