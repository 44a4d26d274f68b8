#!/usr/bin/env bash
# shard.sh INDEX COUNT PROGRAM [ARGS...]: runs one of COUNT shards of a GoogleTest
# program, in a home of its own so that shards running side by side share no files.
set -euo pipefail
index=$1 count=$2
shift 2
home="${HOME:-/tmp}/shard-$(basename "$1")-$index"
mkdir -p "$home" && chmod 700 "$home"
HOME="$home" GTEST_SHARD_INDEX="$index" GTEST_TOTAL_SHARDS="$count" exec "$@"
