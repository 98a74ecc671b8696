#!/usr/bin/env bash
# Fuzzes the legacy file parser with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time (default 60 s).
# Usage: tests/state/run-legacy-fuzz.sh [seconds]
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/tests/state/LegacyFuzz.cpp" "$root/state/LegacyEntry.cpp" -o "$work/legacy-fuzz"

mkdir -p "$work/corpus"
# Seeds: the entry kinds of the format.
printf '\x00\x03uid\x03123' > "$work/corpus/string"
printf '\x01\x10clothes.1.active\x01\x01' > "$work/corpus/int"
printf '\x01\x01k\x02\x96\x01' > "$work/corpus/varint"
printf '\x02\x01b\x01\x01\x03\x01f\x04\x00\x00\x80\x3f' > "$work/corpus/bool-float"
printf '\x07\x01x\x00\x00\x80' > "$work/corpus/broken"

"$work/legacy-fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$work/corpus"
