# Shared by the benchmark scripts (sourced, not run): the engine's path, the
# sqlite3 shell, and the median of several timed runs.

engine=${QUIETFRAME_NATIVE:-$PWD/build/engine/quietframe-native}
command -v sqlite3 >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sqlite3 >/dev/null; }

# median_ms CMD...: the median wall time of $runs runs of CMD, in
# milliseconds, after one run that warms the page cache.
median_ms() {
  local times=()
  "$@" >/dev/null
  for ((r = 0; r < runs; r++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}
