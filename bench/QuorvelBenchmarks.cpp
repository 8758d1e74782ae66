// Each pair below measures one piece of the program's own work beside the
// limit for the same work, and the run ends with their ratios. Run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving so that
// the two sides alternate and the ratios compare medians.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CColor.h"
#include "CScreen.h"
#include "Maze.h"

namespace {

constexpr int kWidth = kMazeWidth;
constexpr int kHeight = kMazeHeight;
constexpr std::size_t kPixels = std::size_t{kWidth} * std::size_t{kHeight};
constexpr int kPitch = kWidth * 4;
constexpr CColor kBlack(0, 0, 0, 255);
constexpr CColor kWhite(255, 255, 255, 255);

struct Goal {
  const char* subject;
  const char* limit;
  double most;
};
const std::map<std::string, Goal> kGoals = {
    {"Clear", {"Screen", "Fill", 1.2}},
    {"Lattice", {"DrawWall", "RowByRow", 2.0}},
    {"Present", {"Screen", "DirectSdl", 1.1}},
};

bool screenOpen = false;

// `screen` in buffered mode on whatever video driver the environment names.
void OpenScreen() {
  if (screenOpen) return;
  screen.Init("Quorvel benchmark", kWidth, kHeight);
  screen.CreateBuffer();
  screenOpen = true;
}

void ClearScreen(benchmark::State& state) {
  OpenScreen();
  for (auto _ : state) {
    screen.Clear(kBlack);
    benchmark::ClobberMemory();
  }
}

void ClearFill(benchmark::State& state) {
  std::vector<CColor> buffer(kPixels);
  for (auto _ : state) {
    std::fill(buffer.begin(), buffer.end(), kBlack);
    benchmark::ClobberMemory();
  }
}

void LatticeDrawWall(benchmark::State& state) {
  OpenScreen();
  for (auto _ : state) {
    // main's three painting loops, as main runs them.
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kColumns; ++col) {
        DrawWall(col, row, false, kWhite);
        DrawWall(col, row, true, kWhite);
      }
    }
    for (int row = 0; row < kRows; ++row) DrawWall(kColumns, row, false, kWhite);
    for (int col = 0; col < kColumns; ++col) DrawWall(col, kRows, true, kWhite);
    benchmark::ClobberMemory();
  }
}

// The fastest way to the same picture: two kinds of row, each copied whole.
void LatticeRowByRow(benchmark::State& state) {
  std::vector<CColor> buffer(kPixels);
  std::vector<CColor> wallRow(kWidth, kWhite);
  std::vector<CColor> cellRow(kWidth, kBlack);
  for (int x = 0; x < kWidth; ++x) {
    if (x % kCellSize < kWallThickness) cellRow[static_cast<std::size_t>(x)] = kWhite;
  }
  for (auto _ : state) {
    CColor* out = buffer.data();
    for (int y = 0; y < kHeight; ++y, out += kWidth) {
      const std::vector<CColor>& row = y % kCellSize < kWallThickness ? wallRow : cellRow;
      std::memcpy(static_cast<void*>(out), row.data(), row.size() * sizeof(CColor));
    }
    benchmark::ClobberMemory();
  }
}

void PresentScreen(benchmark::State& state) {
  OpenScreen();
  for (auto _ : state) screen.Present();
}

// The same three SDL2 calls with nothing around them, on a window, renderer
// and texture of their own.
void PresentDirectSdl(benchmark::State& state) {
  OpenScreen();
  static SDL_Window* window =
      SDL_CreateWindow("Direct", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                       SDL_WINDOW_SHOWN);
  static SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  static SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGRA32,
                                                  SDL_TEXTUREACCESS_STATIC, kWidth, kHeight);
  static std::vector<CColor> pixels(kPixels);
  if (texture == nullptr) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  for (auto _ : state) {
    SDL_UpdateTexture(texture, nullptr, pixels.data(), kPitch);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }
}

BENCHMARK(ClearScreen)->Name("Clear/Screen");
BENCHMARK(ClearFill)->Name("Clear/Fill");
BENCHMARK(LatticeDrawWall)->Name("Lattice/DrawWall");
BENCHMARK(LatticeRowByRow)->Name("Lattice/RowByRow");
BENCHMARK(PresentScreen)->Name("Present/Screen");
BENCHMARK(PresentDirectSdl)->Name("Present/DirectSdl");

// Google Benchmark 1.8 replaced a run's error_occurred with skipped; the
// overload that compiles tells whether the run failed, on either version.
template <typename Run>
auto Failed(const Run& run, int /*preferred*/) -> decltype(static_cast<bool>(run.skipped)) {
  return static_cast<bool>(run.skipped);
}
template <typename Run>
auto Failed(const Run& run, long /*fallback*/) -> decltype(static_cast<bool>(run.error_occurred)) {
  return static_cast<bool>(run.error_occurred);
}

// Prints the usual table, then one ratio for each pair: the program's time
// over the limit's, from the medians when the run has repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: the table also goes into documents and logs.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (Failed(run, 0)) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-8s %10s %10s %7s %6s\n", "pair", "program", "limit", "ratio", "goal");
    for (const auto& [pair, goal] : kGoals) {
      const auto subject = times.find(pair + "/" + goal.subject);
      const auto limit = times.find(pair + "/" + goal.limit);
      if (subject == times.end() || limit == times.end() || limit->second <= 0) continue;
      const double ratio = subject->second / limit->second;
      std::printf("%-8s %10.1f %10.1f %7.3f %6.2f %s\n", pair.c_str(), subject->second,
                  limit->second, ratio, goal.most, ratio <= goal.most ? "met" : "NOT MET");
    }
    const char* renderer = std::getenv("SDL_RENDER_DRIVER");
    std::printf("(ns per operation; %s video driver, %s renderer)\n", SDL_GetCurrentVideoDriver(),
                renderer != nullptr ? renderer : "default");
  }

 private:
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Headless by default; an X server can be named through the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (std::strcmp(std::getenv("SDL_VIDEODRIVER"), "dummy") == 0) {
    setenv("SDL_RENDER_DRIVER", "software", 0);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (screenOpen) screen.Destroy();
  return 0;
}
