#ifndef QUORVEL_TESTS_LATTICE_H
#define QUORVEL_TESTS_LATTICE_H

#include <cstddef>

// The finished picture, stated as a rule rather than painted segment by
// segment: a pixel is wall when it lies on one of the 2-pixel lines that run
// every 20 pixels, across and down, over the whole 602 x 402 window.
constexpr int kLatticeWidth = 602;
constexpr int kLatticeHeight = 402;

constexpr std::size_t kLatticePixels = std::size_t{kLatticeWidth} * std::size_t{kLatticeHeight};

// Where pixel (x, y) lies in a row-major picture of the window.
constexpr std::size_t LatticeIndex(int x, int y) {
  return static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * std::size_t{kLatticeWidth};
}

constexpr bool IsWallPixel(int x, int y) { return x % 20 < 2 || y % 20 < 2; }

#endif
