/*
 * Drives CScreen against SdlDouble and checks both what it asks of SDL and what it leaves in its
 * buffer. A test opens the screen in direct or buffered mode through the fixture, which empties
 * the log, so the calls compared afterwards are those of the operation under test. Pixels are
 * compared as 0xAARRGGBB words, read back through GetPixel or from the upload the double recorded.
 * The failure that ends the process runs in a child, whose output, status and calls are then
 * examined.
 */
#include "CScreen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "picture/Lattice.h"
#include "support/ChildProcess.h"
#include "support/SdlDouble.h"

namespace {

constexpr int kWidth = 602;
constexpr int kHeight = 402;
// 602 * 402 pixels of four bytes are 968016 bytes, the size the log shows for new[] and delete[].
const std::string kBufferBytes = std::to_string(kWidth * kHeight * 4);

using Calls = std::vector<std::string>;

// The color's bytes as the texture reads them: 0xAARRGGBB on every host.
Uint32 WordOf(CColor color) { return SdlDouble::PixelWord(&color); }

class CScreenTest : public testing::Test {
 protected:
  void SetUp() override { SdlDouble::Reset(); }

  // Leaves the screen in direct mode with an empty log.
  void OpenDirect(int w = kWidth, int h = kHeight) {
    target.Init("Quorvel", w, h);
    SdlDouble::Reset();
    SdlDouble::LogArrays();
  }

  // Leaves the screen in buffered mode with an empty log.
  void OpenBuffered(int w = kWidth, int h = kHeight) {
    target.Init("Quorvel", w, h);
    target.CreateBuffer();
    // The reset comes after CreateBuffer, so the texture and the new[] are not in the log, while a
    // later delete[] is.
    SdlDouble::Reset();
    SdlDouble::LogArrays();
  }

  // Every pixel that is not the given word, the first few named.
  std::string PixelsOtherThan(Uint32 word, int w = kWidth, int h = kHeight) const {
    std::vector<Uint32> picture;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) picture.push_back(WordOf(target.GetPixel(x, y)));
    }
    // The picture was gathered row by row, the order the comparison takes with w and h; an empty
    // string means that no pixel differs.
    return PixelDifferences(picture, w, h, [word](int /*x*/, int /*y*/) { return word; });
  }

  // Separate from the global screen and new for each test, so it starts with null handles and no
  // buffer.
  CScreen target;
};

TEST_F(CScreenTest, InitStartsVideoThenOpensAShownWindowWithAnAcceleratedRenderer) {
  target.Init("Quorvel", kWidth, kHeight);

  // 536805376 is SDL_WINDOWPOS_UNDEFINED: the window system places the window.
  EXPECT_EQ(SdlDouble::Calls(), (Calls{"SDL_Init 32", "SDL_GetCurrentVideoDriver",
                                       "SDL_EventState 32512 0", "SDL_SetEventFilter filter null",
                                       "SDL_CreateWindow Quorvel 536805376 536805376 602 402 4",
                                       "SDL_CreateRenderer window -1 2"}));
}

TEST_F(CScreenTest, CreateBufferMakesTheTextureBeforeTheBuffer) {
  OpenDirect();

  target.CreateBuffer();

  // SDL_PIXELFORMAT_BGRA32 names the bytes b, g, r, a in memory on every host;
  // 0 is SDL_TEXTUREACCESS_STATIC.
  EXPECT_EQ(SdlDouble::Calls(), (Calls{"SDL_CreateTexture renderer " +
                                           std::to_string(SDL_PIXELFORMAT_BGRA32) + " 0 602 402",
                                       "new[] " + kBufferBytes}));
}

// What a texture of the given packed 32-bit format reads from a pixel's
// memory: the bytes as one word in the host's order, split by the format's
// channel order. Gives {r, g, b, a}.
std::array<int, 4> ChannelsReadAs(Uint32 format, const void* pixel) {
  Uint32 word = 0;
  std::memcpy(&word, pixel, sizeof word);
  const auto byte = [word](int shift) { return static_cast<int>((word >> shift) & 0xFFu); };
  // CColor(1, 2, 3, 4) lies in memory as 3, 2, 1, 4. A little-endian host loads 0x04010203 and
  // BGRA32 is ARGB there, so shifts 16, 8, 0, 24 give 1, 2, 3, 4. A big-endian host loads
  // 0x03020104 and BGRA32 is BGRA, so shifts 8, 16, 24, 0 give the same.
  switch (SDL_PIXELORDER(format)) {
    case SDL_PACKEDORDER_ARGB:
      return {byte(16), byte(8), byte(0), byte(24)};
    case SDL_PACKEDORDER_BGRA:
      return {byte(8), byte(16), byte(24), byte(0)};
    case SDL_PACKEDORDER_RGBA:
      return {byte(24), byte(16), byte(8), byte(0)};
    case SDL_PACKEDORDER_ABGR:
      return {byte(0), byte(8), byte(16), byte(24)};
    default:
      // No channel can be -1, so an order not handled above fails the comparison instead of
      // passing by chance.
      return {-1, -1, -1, -1};
  }
}

TEST_F(CScreenTest, TextureFormatReadsEachColorAsItWasMadeOnThisHost) {
  OpenDirect();
  target.CreateBuffer();
  Uint32 format = 0;
  // Takes the format from the log, not from the constant, so the test follows what CreateBuffer
  // really passed. The texture must be the first call logged; reading stops at the space after the
  // number.
  std::istringstream(SdlDouble::Calls().at(0).substr(std::strlen("SDL_CreateTexture renderer "))) >>
      format;
  ASSERT_EQ(SDL_PIXELTYPE(format), static_cast<Uint32>(SDL_PIXELTYPE_PACKED32)) << format;

  const CColor color(1, 2, 3, 4);
  EXPECT_EQ(ChannelsReadAs(format, &color), (std::array<int, 4>{1, 2, 3, 4}))
      << "format " << std::hex << format << " on a "
      << (SDL_BYTEORDER == SDL_BIG_ENDIAN ? "big" : "little") << "-endian host";
}

TEST_F(CScreenTest, CreateBufferWithoutMemoryForTheBufferPrintsOneLineAndReleasesNothing) {
  OpenDirect();
  // Only the size in bytes picks out the array to refuse, so it has to match the buffer's 968016
  // exactly.
  SdlDouble::FailArrayOf(static_cast<std::size_t>(kWidth) * kHeight * 4);

  const ChildResult run = RunInChild([this] {
    target.CreateBuffer();
    return 99;  // CreateBuffer returned without its buffer
  });

  EXPECT_TRUE(run.exited) << run.Ending();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error in CScreen::CreateBuffer : Out of memory\n");
  // The texture made just before stays, as everything does on a failure.
  EXPECT_EQ(run.calls, (Calls{"SDL_CreateTexture renderer " +
                                  std::to_string(SDL_PIXELFORMAT_BGRA32) + " 0 602 402",
                              "new[] " + kBufferBytes + " refused",
                              "SDL_Error " + std::to_string(SDL_ENOMEM), "SDL_GetError"}));
}

TEST_F(CScreenTest, CreateBufferLeavesEveryByteZero) {
  OpenBuffered();

  // A buffer left as the CColor constructor makes it would read 0xFF000000 here, so this tells the
  // two apart.
  EXPECT_EQ(PixelsOtherThan(0x00000000), "");
}

TEST_F(CScreenTest, ClearInBufferedModeSetsEveryElementAndMakesNoSdlCall) {
  OpenBuffered();

  // The second color has four different bytes, none of them zero, so a swapped or skipped channel
  // shows.
  for (const CColor color : {CColor(0, 0, 0, 255), CColor(1, 2, 3, 4)}) {
    target.Clear(color);
    EXPECT_EQ(PixelsOtherThan(WordOf(color)), "") << "cleared to " << WordOf(color);
  }
  EXPECT_EQ(SdlDouble::Calls(), Calls{});
}

TEST_F(CScreenTest, ClearInBufferedModeWritesNothingWhenTheBufferIsEmpty) {
  // A zero-sized buffer has no element to write; a sanitizer build catches
  // any write past it.
  for (const auto& [w, h] : {std::pair{0, kHeight}, std::pair{kWidth, 0}}) {
    CScreen empty;
    empty.Init("Quorvel", w, h);
    empty.CreateBuffer();
    SdlDouble::Reset();
    // Width times height is 0, yet new[] of no elements still gives a non-null pointer, so Clear
    // takes the buffered path and its loop runs zero times. The empty log shows that it did not
    // fall back to the renderer.
    empty.Clear(CColor(255, 255, 255, 255));
    EXPECT_EQ(SdlDouble::Calls(), Calls{}) << w << " x " << h;
    empty.Destroy();
  }
}

// The order matters: SDL_RenderClear fills with whatever draw color is current, so the color has
// to be set first.
TEST_F(CScreenTest, ClearInDirectModeSetsTheDrawColorThenClearsTheTarget) {
  OpenDirect();

  target.Clear(CColor(10, 20, 30, 40));

  EXPECT_EQ(SdlDouble::Calls(),
            (Calls{"SDL_SetRenderDrawColor renderer 10 20 30 40", "SDL_RenderClear renderer"}));
}

TEST_F(CScreenTest, PresentInDirectModeOnlyPresents) {
  OpenDirect();

  target.Present();

  EXPECT_EQ(SdlDouble::Calls(), Calls{"SDL_RenderPresent renderer"});
}

TEST_F(CScreenTest, PresentInBufferedModeUploadsTheWholeBufferThenCopiesAndPresents) {
  OpenBuffered();
  target.Clear(CColor(0, 0, 0, 255));
  // The marked pixels are the first and last of row 0, the first of row 1 and the last of all,
  // where a wrong row length would show. The pitch in the log is 602 * 4 = 2408 bytes.
  target.SetPixel(0, 0, CColor(1, 2, 3, 4));
  target.SetPixel(601, 0, CColor(5, 6, 7, 8));
  target.SetPixel(0, 1, CColor(9, 10, 11, 12));
  target.SetPixel(601, 401, CColor(13, 14, 15, 16));

  target.Present();

  EXPECT_EQ(SdlDouble::Calls(),
            (Calls{"SDL_UpdateTexture texture null ptr 2408",
                   "SDL_RenderCopy renderer texture null null", "SDL_RenderPresent renderer"}));
  ASSERT_EQ(SdlDouble::Uploads().size(), 1u);
  const std::vector<Uint32>& uploaded = SdlDouble::Uploads()[0].pixels;
  // Has to stop the test on a mismatch, because the loop below indexes by the full size.
  ASSERT_EQ(uploaded.size(), static_cast<size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(uploaded[static_cast<size_t>(x + y * kWidth)], WordOf(target.GetPixel(x, y)))
          << "at (" << x << ", " << y << ")";
    }
  }
  // These words are written out by hand, alpha highest: (1, 2, 3, 4) becomes 0x04010203. The loop
  // above puts both sides through the same conversion, so it could not notice an error in that.
  EXPECT_EQ(uploaded[0], 0x04010203u);
  EXPECT_EQ(uploaded[601], 0x08050607u);
  EXPECT_EQ(uploaded[602], 0x0C090A0Bu);
  EXPECT_EQ(uploaded.back(), 0x100D0E0Fu);
}

TEST_F(CScreenTest, DestroyInBufferedModeReleasesInReverseOrderOfCreation) {
  OpenBuffered();

  target.Destroy();

  EXPECT_EQ(SdlDouble::Calls(),
            (Calls{"delete[] " + kBufferBytes, "SDL_DestroyTexture texture",
                   "SDL_DestroyRenderer renderer", "SDL_DestroyWindow window", "SDL_Quit"}));
}

TEST_F(CScreenTest, DestroyInDirectModeReleasesNoBufferAndNoTexture) {
  OpenDirect();

  // Destroy decides by the pixel buffer alone: while it is null, neither the buffer nor the
  // texture is released.
  target.Destroy();

  EXPECT_EQ(SdlDouble::Calls(),
            (Calls{"SDL_DestroyRenderer renderer", "SDL_DestroyWindow window", "SDL_Quit"}));
}

TEST_F(CScreenTest, PixelsAreRowMajorWithNoGapBetweenRows) {
  OpenBuffered();

  EXPECT_EQ(target.Index(0, 0), 0);
  EXPECT_EQ(target.Index(1, 0), 1);
  EXPECT_EQ(target.Index(0, 1), 602);
  EXPECT_EQ(target.Index(601, 401), 601 + 401 * 602);
  EXPECT_EQ(target.Index(601, 401), kWidth * kHeight - 1);
}

TEST_F(CScreenTest, SetPixelThenGetPixelGivesAllFourBytesBack) {
  OpenBuffered();
  const struct {
    int x, y;
    CColor color;
  } cases[] = {{0, 0, CColor(1, 2, 3, 4)},
               {601, 0, CColor(255, 0, 128, 0)},
               {0, 401, CColor(0xDEADBEEFu)},
               {601, 401, CColor(255, 255, 255, 255)}};

  // All four corners are written before any is read, so a write that landed on another corner
  // would be noticed.
  for (const auto& c : cases) target.SetPixel(c.x, c.y, c.color);

  for (const auto& c : cases) {
    EXPECT_EQ(WordOf(target.GetPixel(c.x, c.y)), WordOf(c.color))
        << "at (" << c.x << ", " << c.y << ")";
  }
  // SetPixel and GetPixel touch only main memory; nothing reaches the renderer before Present.
  EXPECT_EQ(SdlDouble::Calls(), Calls{});
}

}  // namespace
