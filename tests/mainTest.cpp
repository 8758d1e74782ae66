#include <SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CScreen.h"
#include "Maze.h"
#include "picture/Lattice.h"
#include "support/ChildProcess.h"
#include "support/SdlDouble.h"

// The program's main is built for these tests as SDL_main, the name SDL2's
// entry wrapper calls it by, so that the test runner keeps its own main.

namespace {

constexpr int kWidth = kLatticeWidth;
constexpr int kHeight = kLatticeHeight;
constexpr Uint32 kWhite = 0xFFFFFFFF;
constexpr Uint32 kBlack = 0xFF000000;

using Calls = std::vector<std::string>;

// Every call of a run whose loop takes `frames` iterations.
Calls ExpectedRun(int frames) {
  // Four bytes a pixel: 602 * 402 * 4 = 968016, logged both when the buffer is taken and when it
  // is given back.
  const std::string bufferBytes = std::to_string(kWidth * kHeight * 4);
  Calls calls = {
      "SDL_Init 32",
      "SDL_GetCurrentVideoDriver",
      "SDL_EventState 32512 0",
      "SDL_SetEventFilter filter null",
      "SDL_CreateWindow Quorvel 536805376 536805376 602 402 4",
      "SDL_CreateRenderer window -1 2",
      "SDL_CreateTexture renderer " + std::to_string(SDL_PIXELFORMAT_BGRA32) + " 0 602 402",
      "new[] " + bufferBytes};
  for (int frame = 0; frame < frames; ++frame) {
    // The pitch 2408 is 602 pixels of 4 bytes. One poll a frame is part of the expectation: a loop
    // that drained the queue in one frame would log extra polls and fail the comparison.
    calls.insert(calls.end(), {"SDL_PollEvent ptr", "SDL_UpdateTexture texture null ptr 2408",
                               "SDL_RenderCopy renderer texture null null",
                               "SDL_RenderPresent renderer", "SDL_Delay 50"});
  }
  // The reverse of the order of creation, from the buffer back to the window.
  calls.insert(calls.end(),
               {"delete[] " + bufferBytes, "SDL_DestroyTexture texture",
                "SDL_DestroyRenderer renderer", "SDL_DestroyWindow window", "SDL_Quit"});
  return calls;
}

ChildResult RunProgram(const std::vector<Uint32>& events,
                       std::vector<std::string> args = {"quorvel"}) {
  // Reset comes first, because it empties the event queue and turns array logging off. All of this
  // must precede the fork, which copies it into the child.
  SdlDouble::Reset();
  SdlDouble::LogArrays();
  for (Uint32 type : events) SdlDouble::QueueEvent(type);
  return RunInChild([&args] {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    // A program's argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    return SDL_main(static_cast<int>(args.size()), argv.data());
  });
}

TEST(main, EveryFrameShowsTheFinishedLatticePixelForPixel) {
  const ChildResult run = RunProgram({SDL_KEYDOWN, SDL_QUIT});

  ASSERT_TRUE(run.exited) << run.Ending();
  // Two events make two frames: the one that takes the quit uploads its picture too.
  ASSERT_EQ(run.uploads.size(), 2u);
  for (size_t frame = 0; frame < run.uploads.size(); ++frame) {
    const SdlDouble::Upload& upload = run.uploads[frame];
    ASSERT_EQ(upload.width, kWidth);
    ASSERT_EQ(upload.height, kHeight);
    EXPECT_EQ(LatticeDifferences(upload.pixels, kWhite, kBlack), "") << "in frame " << frame;
  }
}

// These four pixels belong to the vertical segment of column 30, row 19 alone, which runs down to
// y = 401; the last horizontal one stops at x = 599.
TEST(main, BottomRightCornerOfTheMazeIsClosed) {
  const ChildResult run = RunProgram({SDL_QUIT});

  ASSERT_EQ(run.uploads.size(), 1u);
  for (int y = 400; y <= 401; ++y) {
    for (int x = 600; x <= 601; ++x) {
      EXPECT_EQ(run.uploads[0].pixels[LatticeIndex(x, y)], kWhite)
          << "at (" << x << ", " << y << ")";
    }
  }
}

TEST(main, EachFrameTakesOneEventAndTheQuitFrameStillPresentsAndSleeps) {
  // A 0 is a poll that returns nothing but leaves SDL_QUIT in the event, so a loop that ignored
  // the result would stop after 1 frame instead of 4.
  const struct {
    const char* name;
    std::vector<Uint32> events;
    int frames;
  } cases[] = {
      {"quit alone", {SDL_QUIT}, 1},
      {"input before quit",
       {SDL_KEYDOWN, SDL_KEYUP, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP,
        SDL_MOUSEWHEEL, SDL_WINDOWEVENT, SDL_QUIT},
       8},
      {"idle frames before quit", {0, 0, 0, SDL_QUIT}, 4},
      {"events after quit are left alone", {SDL_QUIT, SDL_KEYDOWN, SDL_QUIT}, 1},
  };
  for (const auto& c : cases) {
    const ChildResult run = RunProgram(c.events);

    EXPECT_TRUE(run.exited) << c.name << ": " << run.Ending();
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.calls, ExpectedRun(c.frames)) << c.name;
  }
}

TEST(main, ArgumentsChangeNothing) {
  const ChildResult plain = RunProgram({SDL_MOUSEMOTION, SDL_QUIT});
  // The empty list calls the program with argc 0 and a null argv[0].
  const std::vector<std::vector<std::string>> argumentLists = {
      {}, {"quorvel", "--help"}, {"quorvel", "-x", "Grüße", "", "--fullscreen", "600"}};

  for (const auto& args : argumentLists) {
    const ChildResult run = RunProgram({SDL_MOUSEMOTION, SDL_QUIT}, args);

    EXPECT_EQ(run.status, plain.status) << args.size() << " arguments";
    EXPECT_EQ(run.out, plain.out) << args.size() << " arguments";
    EXPECT_EQ(run.calls, plain.calls) << args.size() << " arguments";
    ASSERT_EQ(run.uploads.size(), plain.uploads.size()) << args.size() << " arguments";
    for (size_t i = 0; i < run.uploads.size(); ++i) {
      // Compared inside EXPECT_TRUE, so a mismatch reports the frame and not the pixel values.
      EXPECT_TRUE(run.uploads[i].pixels == plain.uploads[i].pixels)
          << "frame " << i << " with " << args.size() << " arguments";
    }
  }
}

TEST(main, FailingCallEndsTheRunWithStatusOneAndReleasesNothing) {
  SdlDouble::Reset();
  // No event is queued here: the failing upload in the first frame is what ends the run.
  SdlDouble::Fail("SDL_UpdateTexture");
  SdlDouble::SetError("texture lost");
  const ChildResult run = RunInChild([] {
    char name[] = "quorvel";
    char* argv[] = {name, nullptr};
    return SDL_main(1, argv);
  });

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error in CSDL::UpdateTexture : texture lost\n");
  ASSERT_FALSE(run.calls.empty());
  EXPECT_EQ(run.calls.back(), "SDL_GetError");
  // rfind with position 0 matches only at the start of the line, so it tests for a prefix.
  for (const std::string& call : run.calls) {
    EXPECT_TRUE(call.rfind("SDL_Destroy", 0) != 0 && call != "SDL_Quit" &&
                call.rfind("delete[]", 0) != 0)
        << "released on the failure path: " << call;
  }
}

// A wall segment's rectangle: x from left to right and y from top to bottom,
// both bounds included.
struct Segment {
  int col;
  int row;
  // True for the 20 x 2 segment along the cell's top, false for the 2 x 22 one down its left side.
  bool horizontal;
  int left, top, right, bottom;
};

TEST(DrawWall, PaintsExactlyItsOwnSegmentAndNothingElse) {
  // Cell (7, 5) starts at x = 7 * 20 = 140, y = 5 * 20 = 100. Its vertical segment ends at 121,
  // two rows into the next grid line. Column 30 and row 20 lie one past the last cell and form the
  // right and bottom borders.
  const Segment segments[] = {
      {0, 0, true, 0, 0, 19, 1},          {0, 0, false, 0, 0, 1, 21},
      {7, 5, true, 140, 100, 159, 101},   {7, 5, false, 140, 100, 141, 121},
      {29, 19, true, 580, 380, 599, 381}, {29, 19, false, 580, 380, 581, 401},
      {30, 0, false, 600, 0, 601, 21},    {30, 19, false, 600, 380, 601, 401},
      {0, 20, true, 0, 400, 19, 401},     {29, 20, true, 580, 400, 599, 401},
  };
  constexpr CColor kWallColor(255, 255, 255, 255);
  constexpr Uint32 kNothing = 0xFF000000;
  SdlDouble::Reset();
  screen.Init("Quorvel", kMazeWidth, kMazeHeight);
  screen.CreateBuffer();

  for (const Segment& s : segments) {
    // Wipes the previous segment, which would otherwise count as a stray mark in this one's
    // picture.
    screen.Clear(CColor(0, 0, 0, 255));
    DrawWall(s.col, s.row, s.horizontal, kWallColor);

    std::vector<Uint32> picture(kLatticePixels);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const CColor pixel = screen.GetPixel(x, y);
        picture[LatticeIndex(x, y)] = SdlDouble::PixelWord(&pixel);
      }
    }
    const auto expected = [&s](int x, int y) {
      const bool inside = x >= s.left && x <= s.right && y >= s.top && y <= s.bottom;
      return inside ? kWhite : kNothing;
    };
    EXPECT_EQ(PixelDifferences(picture, kWidth, kHeight, expected), "")
        << (s.horizontal ? "horizontal" : "vertical") << " segment of (" << s.col << ", " << s.row
        << ")";
  }
  // The screen outlives this test in the same process, so its buffer and handles are given back
  // here.
  screen.Destroy();
}

}  // namespace
