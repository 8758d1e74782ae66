/*
 * Turns the lattice rule into the colour expected at a pixel and words mismatches for the report.
 */
#include "Lattice.h"

#include <sstream>

std::string WrongPixel(int x, int y, std::uint32_t got, std::uint32_t expected) {
  std::ostringstream out;
  // std::hex comes after the coordinates, so only the two colours print in hexadecimal.
  out << " at (" << x << ", " << y << ") got " << std::hex << got << ", not " << expected << ";";
  return out.str();
}

std::string LatticeDifferences(const std::vector<std::uint32_t>& pixels, std::uint32_t wall,
                               std::uint32_t background) {
  return PixelDifferences(pixels, kLatticeWidth, kLatticeHeight,
                          [=](int x, int y) { return IsWallPixel(x, y) ? wall : background; });
}
