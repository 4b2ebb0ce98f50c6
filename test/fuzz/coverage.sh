#!/usr/bin/env bash
# Measures what the fuzzer reaches: builds the coverage flavour of the add-on
# (build-sanitized.sh coverage), fuzzes it for SECONDS (default 300) with
# SEED, and prints llvm-cov's report over the decoder. Needs clang and
# llvm-profdata / llvm-cov (Debian: llvm-14); not part of npm test or CI.
#
#   npm run fuzz:coverage -- [SECONDS] [SEED]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-300}"
seed="${2:-1}"

bash test/fuzz/build-sanitized.sh coverage
profiles="$(mktemp -d)"
trap 'rm -rf "$profiles"' EXIT
LLVM_PROFILE_FILE="$profiles/%p.profraw" \
  node test/fuzz/runner.js --addon build-coverage/src/build/Release/etf_napi.node \
  --seconds "$seconds" --seed "$seed" >"$profiles/run.log"
grep -E '^(fuzzing|[0-9]+ inputs in)' "$profiles/run.log"
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
# The decoder only: its folder and its entry point.
llvm-cov report build-coverage/src/build/Release/etf_napi.node \
  -instr-profile="$profiles/merged.profdata" \
  -ignore-filename-regex='/(encoder|napi)/|encode_entry|addon\.cc|^/usr/'
