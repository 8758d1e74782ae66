#ifndef QUORVEL_CCOLOR_H
#define QUORVEL_CCOLOR_H

#include <SDL.h>

// One pixel of the screen buffer: blue, green, red, alpha from the lowest
// address, the byte order of an SDL_PIXELFORMAT_BGRA32 texture, which then
// takes the buffer unconverted on any host. Read as a little-endian word the
// bytes are 0xAARRGGBB.
struct CColor {
  Uint8 b;
  Uint8 g;
  Uint8 r;
  Uint8 a;

  // Opaque black.
  constexpr CColor() : b(0), g(0), r(0), a(255) {}

  // Channels are given in the usual reading order, not the storage order.
  constexpr CColor(Uint8 red, Uint8 green, Uint8 blue, Uint8 alpha)
      : b(blue), g(green), r(red), a(alpha) {}

  // A packed 0xAARRGGBB word: its lowest byte is blue, its highest alpha.
  constexpr explicit CColor(Uint32 argb)
      : b(static_cast<Uint8>(argb)),
        g(static_cast<Uint8>(argb >> 8)),
        r(static_cast<Uint8>(argb >> 16)),
        a(static_cast<Uint8>(argb >> 24)) {}
};

static_assert(sizeof(CColor) == 4, "a CColor must be exactly one texture pixel");

#endif
