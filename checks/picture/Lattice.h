#ifndef QUORVEL_TESTS_LATTICE_H
#define QUORVEL_TESTS_LATTICE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Maze.h"

// The finished picture, stated as a rule rather than painted segment by
// segment: a pixel is wall when it lies on one of the 2-pixel lines that run
// every cell, across and down, over the whole window.
constexpr int kLatticeWidth = kMazeWidth;
constexpr int kLatticeHeight = kMazeHeight;

// The lattice's wall and background as a screen gives them back, 0xRRGGBB:
// the program's opaque white and black with the alpha the screen drops.
constexpr std::uint32_t kWhiteRgb = 0xFFFFFF;
constexpr std::uint32_t kBlackRgb = 0x000000;

constexpr std::size_t kLatticePixels = std::size_t{kLatticeWidth} * std::size_t{kLatticeHeight};

// Where pixel (x, y) lies in a row-major picture of the window.
constexpr std::size_t LatticeIndex(int x, int y) {
  return static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * std::size_t{kLatticeWidth};
}

constexpr bool IsWallPixel(int x, int y) {
  return x % kCellSize < kWallThickness || y % kCellSize < kWallThickness;
}

// How many of a width x height picture's pixels differ from what expected
// gives for them, the first few named with their place and value; empty when
// none does.
template <typename Expected>
std::string PixelDifferences(const std::vector<std::uint32_t>& pixels, int width, int height,
                             Expected expected);

// The same against the finished lattice, in whichever pixel words the picture
// was read as (0xAARRGGBB from a texture, 0xRRGGBB from a screen).
std::string LatticeDifferences(const std::vector<std::uint32_t>& pixels, std::uint32_t wall,
                               std::uint32_t background);

// Names one wrong pixel for a report: " at (x, y) got G, not E;".
std::string WrongPixel(int x, int y, std::uint32_t got, std::uint32_t expected);

template <typename Expected>
std::string PixelDifferences(const std::vector<std::uint32_t>& pixels, int width, int height,
                             Expected expected) {
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels.size() != size) {
    return "read " + std::to_string(pixels.size()) + " pixels, not " + std::to_string(size);
  }
  std::string named;
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t want = expected(x, y);
      const std::uint32_t got =
          pixels[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * std::size_t(width)];
      if (got != want && ++wrong <= 5) named += WrongPixel(x, y, got, want);
    }
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ:" + named;
}

#endif
