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
"$@"
