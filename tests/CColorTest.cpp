/*
 * Pins CColor's memory layout by copying each color's bytes out and comparing them with blue,
 * green, red, alpha for both constructors and the default one, then checks that the named fields
 * hold the channels given.
 */
#include "CColor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

std::array<Uint8, 4> BytesOf(CColor color) {
  std::array<Uint8, 4> bytes{};
  // Copies as many bytes as a CColor has into an array of four, so the type must not outgrow four
  // bytes.
  std::memcpy(bytes.data(), &color, sizeof color);
  return bytes;
}

TEST(CColor, BytesAreBlueGreenRedAlphaFromTheLowestAddress) {
  struct Case {
    const char* made;
    CColor color;
    std::array<Uint8, 4> bytes;
  };
  const Case cases[] = {
      {"from channels (1, 2, 3, 4)", CColor(1, 2, 3, 4), {3, 2, 1, 4}},
      {"from the word 0x04010203", CColor(0x04010203u), {3, 2, 1, 4}},
      {"from the word 0xAARRGGBB", CColor(0xAA112233u), {0x33, 0x22, 0x11, 0xAA}},
      {"without arguments", CColor(), {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BytesOf(c.color), c.bytes) << "made " << c.made;
  }
}

TEST(CColor, FieldsNameTheChannelsTheyWereMadeFrom) {
  const CColor color(10, 20, 30, 40);
  EXPECT_EQ(color.r, 10);
  EXPECT_EQ(color.g, 20);
  EXPECT_EQ(color.b, 30);
  EXPECT_EQ(color.a, 40);
}

}  // namespace
