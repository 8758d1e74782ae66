#include "CScreen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/SdlDouble.h"

namespace {

constexpr int kWidth = 602;
constexpr int kHeight = 402;
const std::string kBufferBytes = std::to_string(kWidth * kHeight * 4);

using Calls = std::vector<std::string>;

Uint32 WordOf(CColor color) {
  Uint32 word = 0;
  std::memcpy(&word, &color, sizeof word);
  return word;
}

class CScreenTest : public testing::Test {
 protected:
  void SetUp() override { SdlDouble::Reset(); }

  // Leaves the screen in direct mode with an empty log.
  void OpenDirect(int w = kWidth, int h = kHeight) {
    target.Init("Quorvel", w, h);
    SdlDouble::Reset();
  }

  // Leaves the screen in buffered mode with an empty log.
  void OpenBuffered(int w = kWidth, int h = kHeight) {
    target.Init("Quorvel", w, h);
    target.CreateBuffer();
    SdlDouble::Reset();
  }

  // Every pixel that is not the given word, as "(x, y) = word", up to a few.
  std::string PixelsOtherThan(Uint32 word, int w = kWidth, int h = kHeight) const {
    std::string wrong;
    int count = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Uint32 got = WordOf(target.GetPixel(x, y));
        if (got != word && count++ < 5) {
          wrong += "at (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                   std::to_string(got) + "; ";
        }
      }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ, " + wrong;
  }

  CScreen target;
};

TEST_F(CScreenTest, InitStartsVideoThenOpensAShownWindowWithAnAcceleratedRenderer) {
  target.Init("Quorvel", kWidth, kHeight);

  // 536805376 is SDL_WINDOWPOS_UNDEFINED: the window system places the window.
  EXPECT_EQ(SdlDouble::Calls(),
            (Calls{"SDL_Init 32", "SDL_CreateWindow Quorvel 536805376 536805376 602 402 4",
                   "SDL_CreateRenderer window -1 2"}));
}

TEST_F(CScreenTest, CreateBufferMakesTheTextureBeforeTheBuffer) {
  OpenDirect();

  target.CreateBuffer();

  // 372645892 is SDL_PIXELFORMAT_ARGB8888, 0 SDL_TEXTUREACCESS_STATIC.
  EXPECT_EQ(SdlDouble::Calls(),
            (Calls{"SDL_CreateTexture renderer 372645892 0 602 402", "new[] " + kBufferBytes}));
}

TEST_F(CScreenTest, CreateBufferLeavesEveryByteZero) {
  OpenBuffered();

  EXPECT_EQ(PixelsOtherThan(0x00000000), "");
}

TEST_F(CScreenTest, ClearInBufferedModeSetsEveryElementAndMakesNoSdlCall) {
  OpenBuffered();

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
    empty.Clear(CColor(255, 255, 255, 255));
    EXPECT_EQ(SdlDouble::Calls(), Calls{}) << w << " x " << h;
    empty.Destroy();
  }
}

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
  ASSERT_EQ(uploaded.size(), static_cast<size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(uploaded[static_cast<size_t>(x + y * kWidth)], WordOf(target.GetPixel(x, y)))
          << "at (" << x << ", " << y << ")";
    }
  }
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

  for (const auto& c : cases) target.SetPixel(c.x, c.y, c.color);

  for (const auto& c : cases) {
    EXPECT_EQ(WordOf(target.GetPixel(c.x, c.y)), WordOf(c.color))
        << "at (" << c.x << ", " << c.y << ")";
  }
  EXPECT_EQ(SdlDouble::Calls(), Calls{});
}

}  // namespace
