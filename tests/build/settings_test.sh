#!/usr/bin/env bash
# Configures the project with good and bad build settings and checks what the configuration
# says: a release program without a valid update key or with a service origin that is not
# https is refused with a clear message; without any key only the development variant is built,
# and without minisign only the release program.
#
#   tests/build/settings_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kovanta-settings.XXXXXX")
trap 'rm -rf "$work"' EXIT

minisign -G -W -f -p "$work/ok.pub" -s "$work/ok.key" >/dev/null
good_key=$(base64 -w0 "$work/ok.pub")
not_a_key=$(printf 'untrusted comment: hello\nnot a key\n' | base64 -w0)

failures=0
# name | expected outcome (ok or fail) | text the output must hold | settings...
check() {
  local name=$1 outcome=$2 expected=$3
  shift 3
  local dir="$work/$name" status=0
  cmake -S "$src" -B "$dir" -G Ninja -DKOVANTA_BUILD_SHELL=OFF -DKOVANTA_TESTS=OFF \
    -DKOVANTA_BENCH=OFF "$@" >"$dir.log" 2>&1 || status=$?
  local verdict=""
  if [[ "$outcome" == ok && $status -ne 0 ]] || [[ "$outcome" == fail && $status -eq 0 ]]; then
    verdict="configuration ended with $status"
  # CMake wraps its messages: compare with the lines joined.
  elif ! tr -s ' \n' '  ' <"$dir.log" | grep -qF -- "$expected"; then
    verdict="no \"$expected\" in the output"
  fi
  if [[ -n "$verdict" ]]; then
    echo "FAIL $name: $verdict"
    tail -5 "$dir.log" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  rm -rf "$dir" "$dir.log"
}

check no_key ok "The release program kovanta is not built: KOVANTA_UPDATE_PUBKEY is not set"
check release_settings ok "Generating done" -DKOVANTA_UPDATE_PUBKEY="$good_key"
check key_not_base64 fail "KOVANTA_UPDATE_PUBKEY: the update public key is not base64" \
  -DKOVANTA_UPDATE_PUBKEY='RWQ not base64!'
check key_not_minisign fail "KOVANTA_UPDATE_PUBKEY: the update public key is not the base64 of a minisign public key file" \
  -DKOVANTA_UPDATE_PUBKEY="$not_a_key"
check origin_http fail "KOVANTA_SERVICE_ORIGIN: \"http://app.kovanta.com\" is not an https origin" \
  -DKOVANTA_UPDATE_PUBKEY="$good_key" -DKOVANTA_SERVICE_ORIGIN=http://app.kovanta.com
check origin_with_path fail "KOVANTA_SERVICE_ORIGIN: \"https://app.kovanta.com/\" is not an https origin" \
  -DKOVANTA_SERVICE_ORIGIN=https://app.kovanta.com/
check dev_origin_elsewhere fail "KOVANTA_DEV_ORIGIN: \"http://example.com:8080\" is neither an https origin nor an http origin on the loopback address" \
  -DKOVANTA_DEV_ORIGIN=http://example.com:8080
# The updater takes only these two loopback addresses for an http origin; a name is refused by
# both.
check dev_origin_localhost fail "KOVANTA_DEV_ORIGIN: \"http://localhost:8080\" is neither an https origin nor an http origin on the loopback address (127.0.0.1 or [::1])" \
  -DKOVANTA_DEV_ORIGIN=http://localhost:8080
check dev_origin_ipv6_loopback ok "Generating done" -DKOVANTA_DEV_ORIGIN='http://[::1]:8080'
# A machine without minisign: the release program needs none, the development variant's key
# does.
check release_without_minisign ok "The development variant kovanta-dev is not built: KOVANTA_DEV_UPDATE_PUBKEY is not set and minisign could not make a key" \
  -DKOVANTA_UPDATE_PUBKEY="$good_key" -DKOVANTA_MINISIGN="$work/no-minisign"
check no_key_without_minisign fail "KOVANTA_DEV_UPDATE_PUBKEY: no update public key is set, and minisign could not make a test key" \
  -DKOVANTA_MINISIGN="$work/no-minisign"
check dev_key_bad fail "KOVANTA_DEV_UPDATE_PUBKEY: the update public key is not the base64 of a minisign public key file" \
  -DKOVANTA_DEV_UPDATE_PUBKEY="$not_a_key"

exit $((failures > 0))
