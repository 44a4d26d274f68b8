#!/usr/bin/env bash
# Runs one shard of a test program (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) in a
# home folder of its own below the suite's, so shards running side by side
# share no preferences, databases or sockets.
set -euo pipefail
base="${HOME:-/tmp}"
home="$(mktemp -d "${base%/}/shard.XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
# The program's output goes through a copy so that, when it fails, the names of
# its failed tests and their failure lines come again at the end, where a
# shortened log still shows them (--gtest_brief prints no summary of failures).
log="$home/output.log"
rc=0
"$@" 2>&1 | tee "$log" || rc=${PIPESTATUS[0]}
if [[ $rc -ne 0 ]]; then
  echo "---- failed (exit $rc):"
  grep -E '^\[  FAILED  \]|: Failure$|ERROR: AddressSanitizer|runtime error:' "$log" | head -40 || true
fi
exit "$rc"
