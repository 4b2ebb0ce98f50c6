#!/usr/bin/env bash
# Builds the add-on a second time, instrumented, beside the normal src/build/
# that `npm test` loads: a copy of src/ (with its binding.gyp) is built in its
# own folder.
#
#   npm run build:asan          -> build-asan/src/build/Release/etf_napi.node
#                                  (clang, AddressSanitizer + UBSan)
#   npm run build:asan -- coverage
#                               -> build-coverage/src/build/Release/etf_napi.node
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
cp -r src "$dir"/
rm -rf "$dir/src/build"
cd "$dir/src"
# binding.gyp's own -O3 comes before these flags, so -O1 wins.
CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="$ldflags" \
  node-gyp rebuild --jobs 4 >build.log 2>&1 || { cat build.log >&2; exit 1; }
echo "built $dir/src/build/Release/etf_napi.node"
