#!/bin/sh
# Builds the libFuzzer targets under fuzz/ (clang++, its own tree) and runs
# each for SECONDS from its seed corpus, several at a time. Fails when any
# target reports a finding; the input that caused it is kept under
# <tree>/artifacts/<target>/ and the target's output under <tree>/logs/.
# New inputs a run finds go to <tree>/corpus/<target>/, never into the repo.
# `<tree>/fuzz/fuzz_<target> FILE` runs one input again.
#   scripts/fuzz.sh [SECONDS] [PARALLEL]
set -eu
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
PARALLEL=${2:-$(nproc)}
TREE=${FUZZ_DIR:-build-fuzz}

cmake -S . -B "$TREE" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DKELO_FUZZ=ON >/dev/null
cmake --build "$TREE" -j "${JOBS:-$(nproc)}"

run_one() {
    name=$1
    target=fuzz_$name
    dictionary=fuzz/dictionaries/$name.dict
    [ -f "$dictionary" ] || dictionary=fuzz/dictionaries/json.dict
    mkdir -p "$TREE/corpus/$name" "$TREE/artifacts/$name" "$TREE/logs"
    if "$TREE/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$dictionary" \
        -artifact_prefix="$TREE/artifacts/$name/" "$TREE/corpus/$name" "fuzz/corpus/$name" \
        >"$TREE/logs/$name.log" 2>&1; then
        echo "fuzz: $name ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$TREE/logs/$name.log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz: $name FAILED (log $TREE/logs/$name.log, input in $TREE/artifacts/$name/)"
        tail -n 40 "$TREE/logs/$name.log"
        return 1
    fi
}

failed=0
running=0
pids=""
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    run_one "$name" &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$PARALLEL" ]; then
        for pid in $pids; do wait "$pid" || failed=1; done
        pids=""
        running=0
    fi
done
for pid in $pids; do wait "$pid" || failed=1; done

if [ "$failed" -ne 0 ]; then
    echo "fuzz: findings above"
    exit 1
fi
echo "fuzz: every target ran ${SECONDS_EACH}s without a finding"
