#!/bin/sh
# run-fuzz.sh [seconds]: builds the asset path fuzz target with clang and libFuzzer and runs it
# for the given time (default 20 s) from a seed corpus. Exits non-zero when it finds a crash;
# the crashing input is kept in the work directory (KOVANTA_FUZZ_DIR, default build-fuzz/).
set -eu

seconds=${1:-20}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KOVANTA_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$work"

# The page policy comes from the header the main build writes (host/page_policy.h).
if [ ! -f "$root/build/host/page_policy.h" ]; then
  echo "run-fuzz.sh: configure the main build first (cmake -S . -B build)" >&2
  exit 1
fi
clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/build" \
  "$root/tests/fuzz/asset_path_fuzz.cpp" "$root/core/asset_store.cpp" \
  "$root/core/utf8.cpp" \
  -lbrotlienc -lbrotlidec -lsodium -o "$work/asset_path_fuzz"

corpus="$work/asset_path_corpus"
mkdir -p "$corpus"
i=0
for seed in "/" "" "/index.html/" "/updater" "/app%2Ejs" "/vendor" "/vendor%2Flib.js" \
  "/%2e%2e/app.js" "/docs/" "/a%25b.css" "/a%b.css" "/%zz" "/broken" "//app.js" "/app.js%00"; do
  printf '%s' "$seed" >"$corpus/seed-$i"
  i=$((i + 1))
done

# run NAME ARGS...: runs one target quietly; its whole output is kept in the work directory and
# shown when it finds something.
run() {
  name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    printf 'fuzz %s: %s\n' "$name" "$(grep -E '^stat::number_of_executed_units' "$work/$name.log" | sed 's/.*: *//') inputs, no crash"
  else
    tail -n 40 "$work/$name.log"
    echo "fuzz $name: crash, input kept in $work" >&2
    return 1
  fi
}

run asset_path "$work/asset_path_fuzz" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$work/asset-path-" "$corpus"

clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/tests/fuzz/url_path_fuzz.cpp" "$root/core/url_path.cpp" -o "$work/url_path_fuzz"
url_corpus="$work/url_path_corpus"
mkdir -p "$url_corpus"
i=0
for seed in "/api/desktop/x" "/api/desktop/../livekit?room=1" "/api/desktop/%2e%2e/x" "\\api\\desktop" \
  "/api/desktop/a#frag" "@evil.test/api/desktop/" "/api/desktop/\tx"; do
  printf '%s' "$seed" >"$url_corpus/seed-$i"
  i=$((i + 1))
done
run url_path "$work/url_path_fuzz" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$work/url-path-" "$url_corpus"
