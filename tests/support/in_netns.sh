#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so
# nothing it or its children send can leave this computer.
set -euo pipefail
exec unshare -rn bash -c 'ip link set lo up && exec "$@"' _ "$@"
