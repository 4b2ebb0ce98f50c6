#!/usr/bin/env bash
# Builds the add-on a second time, instrumented, beside the normal build/ that
# `npm test` loads: a copy of binding.gyp and src/ is built in its own folder.
#
#   npm run build:asan          -> build-asan/build/Release/etf_napi.node
#                                  (clang, AddressSanitizer + UBSan)
#   npm run build:asan -- coverage
#                               -> build-coverage/build/Release/etf_napi.node
#                                  (clang source-based coverage)
#
# Run through npm, which puts its own node-gyp on PATH with the local headers.
# Loading the ASan build needs the ASan runtime preloaded into node; the fuzz
# runner does that (see runner.js, sanitizerEnv).
set -euo pipefail
cd "$(dirname "$0")/../.."

flavour="${1:-asan}"
case "$flavour" in
  asan)
    dir=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
    ldflags="-fsanitize=address,undefined -shared-libasan"
    ;;
  coverage)
    dir=build-coverage
    flags="-fprofile-instr-generate -fcoverage-mapping -g -O1"
    ldflags="-fprofile-instr-generate"
    ;;
  *) echo "usage: build-sanitized.sh [asan|coverage]" >&2; exit 2 ;;
esac

rm -rf "$dir"
mkdir -p "$dir"
cp -r binding.gyp src "$dir"/
cd "$dir"
# binding.gyp's own -O3 comes before these flags, so -O1 wins.
CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="$ldflags" \
  node-gyp rebuild --jobs 4 >build.log 2>&1 || { cat build.log >&2; exit 1; }
echo "built $dir/build/Release/etf_napi.node"
