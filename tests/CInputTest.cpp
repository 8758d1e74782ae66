/*
 * Checks how CInput turns polled events into a lasting quit request and passes delays on. The
 * tests queue events in SdlDouble, call Poll, then read QuitRequested or the log of SDL calls. The
 * double's state is shared by all of them, so SetUp resets it before each test.
 */
#include "CInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SdlDouble.h"

namespace {

class CInputTest : public testing::Test {
 protected:
  void SetUp() override { SdlDouble::Reset(); }
  CInput watcher;
};

TEST_F(CInputTest, OnlyTheQuitEventIsAQuitRequest) {
  const struct {
    const char* name;
    Uint32 type;
    bool quits;
  } cases[] = {
      {"nothing pending", 0, false},
      {"key press", SDL_KEYDOWN, false},
      {"key release", SDL_KEYUP, false},
      {"mouse motion", SDL_MOUSEMOTION, false},
      {"mouse click", SDL_MOUSEBUTTONDOWN, false},
      {"wheel turn", SDL_MOUSEWHEEL, false},
      {"window event", SDL_WINDOWEVENT, false},
      {"quit", SDL_QUIT, true},
  };
  for (const auto& c : cases) {
    SdlDouble::Reset();
    SdlDouble::QueueEvent(c.type);
    // A new CInput for each row: a quit request, once seen, is never withdrawn, so a shared one
    // would carry it into the rows after it.
    CInput fresh;
    fresh.Poll();
    EXPECT_EQ(fresh.QuitRequested(), c.quits) << c.name;
    EXPECT_EQ(SdlDouble::Calls(), std::vector<std::string>{"SDL_PollEvent ptr"}) << c.name;
  }
}

TEST_F(CInputTest, PollTakesOneEventAtATime) {
  SdlDouble::QueueEvent(SDL_KEYDOWN);
  SdlDouble::QueueEvent(SDL_MOUSEMOTION);
  SdlDouble::QueueEvent(SDL_QUIT);

  watcher.Poll();
  watcher.Poll();
  // Two polls have taken the key press and the mouse motion; a Poll that drained the whole queue
  // would have reached the quit event by now.
  EXPECT_FALSE(watcher.QuitRequested()) << "the quit event was taken early";
  watcher.Poll();
  EXPECT_TRUE(watcher.QuitRequested());
}

TEST_F(CInputTest, QuitRequestStaysSeenThroughLaterEventsAndAnotherQuit) {
  const struct {
    const char* name;
    Uint32 type;
  } later[] = {{"a key press", SDL_KEYDOWN},
               {"a second quit", SDL_QUIT},
               {"nothing pending", 0},
               {"a third quit", SDL_QUIT},
               {"mouse motion", SDL_MOUSEMOTION}};
  SdlDouble::QueueEvent(SDL_QUIT);
  for (const auto& event : later) SdlDouble::QueueEvent(event.type);

  watcher.Poll();
  ASSERT_TRUE(watcher.QuitRequested());
  // The first quit took one poll, so each pass here takes exactly the event it names.
  for (const auto& event : later) {
    watcher.Poll();
    EXPECT_TRUE(watcher.QuitRequested()) << "withdrawn by " << event.name;
  }
  watcher.Delay(50);
  EXPECT_TRUE(watcher.QuitRequested()) << "withdrawn by the delay";
}

TEST_F(CInputTest, DelayHandsTheMillisecondsToSdl) {
  watcher.Delay(50);
  watcher.Delay(0);

  EXPECT_EQ(SdlDouble::Calls(), (std::vector<std::string>{"SDL_Delay 50", "SDL_Delay 0"}));
  EXPECT_FALSE(watcher.QuitRequested());
}

}  // namespace
