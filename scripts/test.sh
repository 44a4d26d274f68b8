#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite; then it builds it once
# more as a plain optimised build and runs the suite there too: some lifetime
# faults (an object freed inside Qt's own code) show only without the sanitizers.
#
# QM_TEST_BUILD_DIR         the sanitizer build (default build-asan)
# QM_TEST_RELEASE_BUILD_DIR the optimised build (default build-rel, or
#                           <QM_TEST_BUILD_DIR>-rel when that is set)
# QM_TEST_RELEASE=0         skips the optimised build
# QM_TEST_SEED              the seed of the shuffled test order (default 2)
# QM_TEST_JOBS              tests ctest runs side by side (default the cores)
# Arguments go to both ctest runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Each phase prints its start and, when it ends, its wall time.
phase_name="" phase_start=$SECONDS
phase() {
  if [[ -n "$phase_name" ]]; then echo "[time] $phase_name: $((SECONDS - phase_start)) s"; fi
  phase_name="$1" phase_start=$SECONDS
  if [[ -n "$phase_name" ]]; then echo "[time] $(date -u +%T) $phase_name"; fi
}
trap 'phase ""' EXIT

phase install
bash scripts/install-deps.sh

build="${QM_TEST_BUILD_DIR:-$root/build-asan}"
release_build="${QM_TEST_RELEASE_BUILD_DIR:-}"
if [[ -z "$release_build" ]]; then
  if [[ -n "${QM_TEST_BUILD_DIR:-}" ]]; then release_build="${QM_TEST_BUILD_DIR%/}-rel"; else release_build="$root/build-rel"; fi
fi
jobs="$(nproc)"
# Tests ctest runs side by side: as many as there are cores unless QM_TEST_JOBS
# says otherwise (twice as many on two loaded cores made the journeys' real-time
# steps run out).
test_jobs="${QM_TEST_JOBS:-$jobs}"

# -O0: the sanitizers check the same at -O0, and the compiler spends some
# two fifths less time than at -O1 (code generation is most of it); -g1 keeps
# the line numbers in the sanitizers' reports for little more. clang builds it
# in about half of g++'s time at -O0; g++ builds the optimised build below, the
# compiler a user's build takes.
phase "sanitizer build"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DQM_SANITIZE=ON -DQM_BUILD_TESTS=ON -DQM_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target qm_sanitizer_set

# new_delete_type_mismatch=0: Qt WebEngine's own code (the theme preview's page)
# frees an object by a type of another size; clang 14 calls no sized delete for
# our code, so that check would look at nothing else.
export ASAN_OPTIONS="detect_stack_use_after_return=1:detect_leaks=0:abort_on_error=0:new_delete_type_mismatch=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Every test program runs its tests once in an order shuffled by a fixed seed,
# so a test that leans on another's leftovers fails here, the same way each run.
seed="${QM_TEST_SEED:-2}"
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed"
echo "Tests run shuffled with seed $seed (QM_TEST_SEED=$seed repeats this order)"
# Each run gets its own temporary HOME so nothing touches the user's files.
tmp_root="$(mktemp -d)"
trap 'rm -rf "$tmp_root"; phase ""' EXIT
run_suite() {
  local dir="$1" home="$tmp_root/$2"
  shift 2
  mkdir -p "$home/run" && chmod 700 "$home/run"
  (cd "$dir" && HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
     XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/cache" ctest --output-on-failure -j "$test_jobs" "$@")
}

phase "sanitizer suite"
run_suite "$build" sanitizer "$@"

if [[ "${QM_TEST_RELEASE:-1}" == 0 ]]; then exit 0; fi

# -O2: the optimiser that shows such faults, at a good part less build time
# than CMake's -O3; what the suite runs and the developer tools no test runs
# (the sanitizer build built the rest). The test programs' and those tools'
# own sources at -O0: the libraries and programs they test keep -O2.
phase "optimised build"
cmake -S . -B "$release_build" -G Ninja \
  -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQM_TEST_CODE_OPTIONS=-O0 \
  -DQM_SANITIZE=OFF -DQM_BUILD_TESTS=ON -DQM_WERROR=ON >/dev/null
cmake --build "$release_build" -j "$jobs" --target qm_optimised_set
phase "optimised suite"
run_suite "$release_build" release "$@"
