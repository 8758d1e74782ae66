// Checks a picture of the window against the finished lattice: reads a binary
// PPM (P6, 8 bits a channel) and prints the pixels that differ. Exit status 0
// when none does, 1 when some do, 2 when the file is unreadable. The platform
// checks use it on what they read back from a real screen.
//   quorvel_check_picture FILE.ppm             the picture is the window
//   quorvel_check_picture FILE.ppm --anywhere  the window lies somewhere in a
//     picture of the whole screen, where the window system may not say
//     exactly (Wine's windows under a window manager sit off their reported
//     place)
//   quorvel_check_picture --size               the window's width and height,
//     "602 402", for the scripts that find the window before they read it

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Lattice.h"

namespace {

// PPM's header: magic, width, height and maximum, separated by white space,
// with comments from '#' to the end of the line.
bool ReadHeaderNumber(std::istream& in, int& value) {
  while (in >> std::ws && in.peek() == '#') {
    std::string comment;
    std::getline(in, comment);
  }
  return static_cast<bool>(in >> value);
}

// The window's pixels if its top-left corner is at (left, top) of a picture
// width pixels wide.
std::vector<std::uint32_t> WindowAt(const std::vector<std::uint32_t>& all, int width, int left,
                                    int top) {
  std::vector<std::uint32_t> window(kLatticePixels);
  for (int y = 0; y < kLatticeHeight; ++y) {
    for (int x = 0; x < kLatticeWidth; ++x) {
      window[LatticeIndex(x, y)] =
          all[static_cast<std::size_t>(x + left) +
              static_cast<std::size_t>(y + top) * static_cast<std::size_t>(width)];
    }
  }
  return window;
}

// How many of the window's pixels, counted in buffer order, are the
// lattice's before the first that is not.
std::size_t MatchingPrefix(const std::vector<std::uint32_t>& all, int width, int left, int top) {
  std::size_t count = 0;
  for (int y = 0; y < kLatticeHeight; ++y) {
    for (int x = 0; x < kLatticeWidth; ++x, ++count) {
      const std::uint32_t got =
          all[static_cast<std::size_t>(x + left) +
              static_cast<std::size_t>(y + top) * static_cast<std::size_t>(width)];
      if (got != (IsWallPixel(x, y) ? kWhiteRgb : kBlackRgb)) return count;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--size") {
    std::printf("%d %d\n", kLatticeWidth, kLatticeHeight);
    return 0;
  }
  const bool anywhere = argc == 3 && std::string(argv[2]) == "--anywhere";
  if (argc != 2 && !anywhere) {
    std::fprintf(stderr, "usage: %s FILE.ppm [--anywhere] | --size\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  if (!(in >> magic) || magic != "P6" || !ReadHeaderNumber(in, width) ||
      !ReadHeaderNumber(in, height) || !ReadHeaderNumber(in, maximum) || maximum != 255) {
    std::fprintf(stderr, "%s: not an 8-bit binary PPM\n", argv[1]);
    return 2;
  }
  in.get();  // the one white-space byte before the pixels
  const bool fits = anywhere ? width >= kLatticeWidth && height >= kLatticeHeight
                             : width == kLatticeWidth && height == kLatticeHeight;
  if (!fits) {
    std::printf("the picture is %d x %d, for a window of %d x %d\n", width, height, kLatticeWidth,
                kLatticeHeight);
    return 1;
  }
  std::vector<std::uint32_t> all(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
  for (std::uint32_t& pixel : all) {
    unsigned char rgb[3] = {};
    if (!in.read(reinterpret_cast<char*>(rgb), sizeof rgb)) {
      std::fprintf(stderr, "%s: the pixels end early\n", argv[1]);
      return 2;
    }
    pixel = std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]};
  }

  // Where the picture comes nearest the lattice, the whole of it or not.
  int bestLeft = 0;
  int bestTop = 0;
  std::size_t best = 0;
  for (int top = 0; top + kLatticeHeight <= height; ++top) {
    for (int left = 0; left + kLatticeWidth <= width; ++left) {
      const std::size_t matching = MatchingPrefix(all, width, left, top);
      if (matching > best) {
        best = matching;
        bestLeft = left;
        bestTop = top;
      }
    }
  }
  const std::string differences =
      LatticeDifferences(WindowAt(all, width, bestLeft, bestTop), kWhiteRgb, kBlackRgb);
  if (!differences.empty()) {
    std::printf("%s%s\n", anywhere ? "nowhere the whole lattice; nearest: " : "",
                differences.c_str());
    return 1;
  }
  // The count leads, so that a script can say how much it checked.
  const long compared = static_cast<long>(kLatticeWidth) * kLatticeHeight;
  if (anywhere) {
    std::printf("%ld pixels, every one the lattice's (window at %d, %d)\n", compared, bestLeft,
                bestTop);
  } else {
    std::printf("%ld pixels, every one the lattice's\n", compared);
  }
  return 0;
}
