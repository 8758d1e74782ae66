#!/usr/bin/env bash
# Builds the optimised benchmarks and runs all of them: the three ratios on
# SDL2's dummy driver with the software renderer, again on a private X server
# with the OpenGL renderer, and the running program beside the bare SDL2
# program, and the web page beside a bare WebGL page. Expects what
# scripts/test.sh installs (the web page also what install-deps.sh web does).
#   scripts/benchmarks.sh [RUNS]   (default 5 runs of the running programs)
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=checks/lib/x11.sh
source checks/lib/x11.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script
runs=${1:-5}
bench=build/bench/bench
ratios=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)

cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc)"

echo "== Ratios: dummy video driver, software renderer"
SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software "$bench/quorvel_benchmarks" "${ratios[@]}"

echo
echo "== Ratios: X server (Xvfb), OpenGL renderer on Mesa"
start_private_xvfb
SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=opengl "$bench/quorvel_benchmarks" "${ratios[@]}"

echo
echo "== The running program beside a bare SDL2 program (Xvfb, $runs runs each)"
"$bench/quorvel_program_cost" build/bench/quorvel "$bench/quorvel_bare" "$runs" 5

echo
echo "== The web page beside a bare WebGL page (headless Chromium, $runs loads each)"
if command -v em++ >/dev/null && [ -x /usr/lib/chromium/chromium ]; then
  cache_made web
  mapfile -t settings < <(cache_setting web)
  cmake --preset web "${settings[@]}" >/dev/null
  cmake --build --preset web --parallel "$(nproc)"
  bench/web_page.py --runs "$runs" "the page=build/web"
else
  echo "not measured: it needs emscripten and chromium (scripts/install-deps.sh web)"
fi
