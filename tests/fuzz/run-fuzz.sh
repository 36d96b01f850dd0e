#!/bin/sh
# run-fuzz.sh [seconds]: builds the asset path fuzz target with clang and libFuzzer and runs it
# for the given time (default 20 s) from a seed corpus. Exits non-zero when it finds a crash;
# the crashing input is kept in the work directory (KOVANTA_FUZZ_DIR, default build-fuzz/).
set -eu

seconds=${1:-20}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KOVANTA_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$work"

clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/platform/core" \
  "$root/tests/fuzz/asset_path_fuzz.cpp" "$root/platform/core/asset_store.cpp" \
  -lbrotlienc -lbrotlidec -lsodium -o "$work/asset_path_fuzz"

corpus="$work/asset_path_corpus"
mkdir -p "$corpus"
i=0
for seed in "/" "" "/index.html/" "/updater" "/app%2Ejs" "/vendor" "/vendor%2Flib.js" \
  "/%2e%2e/app.js" "/docs/" "/a%25b.css" "/a%b.css" "/%zz" "/broken" "//app.js" "/app.js%00"; do
  printf '%s' "$seed" >"$corpus/seed-$i"
  i=$((i + 1))
done

"$work/asset_path_fuzz" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$work/asset-path-" "$corpus"
