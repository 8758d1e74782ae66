#include "CSDL.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SdlDouble.h"

namespace {

struct CheckedCase {
  const char* op;        // the operation and its label after "CSDL::"
  const char* function;  // the SDL2 function it forwards to
  int failure;           // what that function returns to fail (a creator then returns null)
  std::string call;      // how the stand-in logs the forwarded call
  std::function<void*()> invoke;  // calls the operation; the handle it returns, if any
};

// Names the case in gtest's output instead of dumping its bytes.
void PrintTo(const CheckedCase& c, std::ostream* out) { *out << "CSDL::" << c.op; }

SDL_Rect sourceRect{1, 2, 3, 4};

std::vector<CheckedCase> CheckedCases() {
  // Each int-returning operation is taken once with a negative and once with a
  // positive failure: SDL2 is not trusted to use only negative codes.
  std::vector<CheckedCase> cases;
  for (int failure : {-1, 1}) {
    cases.push_back({"Init", "SDL_Init", failure, "SDL_Init 32", [] {
                       sdl.Init(SDL_INIT_VIDEO);
                       return static_cast<void*>(nullptr);
                     }});
    cases.push_back({"SetRenderDrawColor", "SDL_SetRenderDrawColor", failure,
                     "SDL_SetRenderDrawColor renderer 255 128 0 1", [] {
                       sdl.SetRenderDrawColor(SdlDouble::Renderer(), 255, 128, 0, 1);
                       return static_cast<void*>(nullptr);
                     }});
    cases.push_back({"RenderClear", "SDL_RenderClear", failure, "SDL_RenderClear renderer", [] {
                       sdl.RenderClear(SdlDouble::Renderer());
                       return static_cast<void*>(nullptr);
                     }});
    cases.push_back({"UpdateTexture", "SDL_UpdateTexture", failure,
                     "SDL_UpdateTexture texture null null 8", [] {
                       sdl.UpdateTexture(SdlDouble::Texture(), nullptr, nullptr, 8);
                       return static_cast<void*>(nullptr);
                     }});
    cases.push_back({"RenderCopy", "SDL_RenderCopy", failure,
                     "SDL_RenderCopy renderer texture {1,2,3,4} null", [] {
                       sdl.RenderCopy(SdlDouble::Renderer(), SdlDouble::Texture(), &sourceRect,
                                      nullptr);
                       return static_cast<void*>(nullptr);
                     }});
  }
  cases.push_back(
      {"CreateWindow", "SDL_CreateWindow", 0, "SDL_CreateWindow Quorvel 1 2 602 402 4", [] {
         return static_cast<void*>(sdl.CreateWindow("Quorvel", 1, 2, 602, 402, SDL_WINDOW_SHOWN));
       }});
  cases.push_back({"CreateRenderer", "SDL_CreateRenderer", 0, "SDL_CreateRenderer window -1 2", [] {
                     return static_cast<void*>(
                         sdl.CreateRenderer(SdlDouble::Window(), -1, SDL_RENDERER_ACCELERATED));
                   }});
  cases.push_back({"CreateTexture", "SDL_CreateTexture", 0,
                   "SDL_CreateTexture renderer 372645892 0 602 402", [] {
                     return static_cast<void*>(
                         sdl.CreateTexture(SdlDouble::Renderer(), SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STATIC, 602, 402));
                   }});
  return cases;
}

void* HandleOf(const CheckedCase& c) {
  const std::string op = c.op;
  if (op == "CreateWindow") return SdlDouble::Window();
  if (op == "CreateRenderer") return SdlDouble::Renderer();
  if (op == "CreateTexture") return SdlDouble::Texture();
  return nullptr;
}

class CSDLChecked : public testing::TestWithParam<CheckedCase> {
 protected:
  void SetUp() override { SdlDouble::Reset(); }
};

TEST_P(CSDLChecked, FailurePrintsOneLineAndExitsWithStatusOne) {
  const CheckedCase& c = GetParam();
  SdlDouble::Fail(c.function, c.failure);
  // A '%' in the text must reach the line as it stands, not act as a format.
  SdlDouble::SetError("no 'x%sy' driver");

  const ChildResult run = RunInChild([&] {
    c.invoke();
    return 99;  // the operation returned after a failure
  });

  EXPECT_TRUE(run.exited) << run.Ending();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("Error in CSDL::") + c.op + " : no 'x%sy' driver\n");
  // Nothing may touch SDL2 between the failure and the exit: no release, no
  // SDL_Quit, and no call that could replace the error text.
  EXPECT_EQ(run.calls, (std::vector<std::string>{c.call, "SDL_GetError"}));
}

TEST_P(CSDLChecked, SuccessReturnsTheHandleUnchangedAndLeavesTheErrorUnread) {
  const CheckedCase& c = GetParam();
  SdlDouble::SetError("stale text from an earlier call");

  void* handle = c.invoke();

  EXPECT_EQ(handle, HandleOf(c));
  std::vector<std::string> calls{c.call};
  // A started SDL2 is asked which driver it chose (x11 here: one that shows),
  // has its poll sentinel turned off, so that every poll reads the display,
  // then is given the filter that keeps room in its queue for the quit request.
  if (std::string(c.op) == "Init") {
    calls.insert(calls.end(), {"SDL_GetCurrentVideoDriver",
                               "SDL_EventState " + std::to_string(SDL_POLLSENTINEL) + " " +
                                   std::to_string(SDL_DISABLE),
                               "SDL_SetEventFilter filter null"});
  }
  EXPECT_EQ(SdlDouble::Calls(), calls);
}

INSTANTIATE_TEST_SUITE_P(AllCheckedOperations, CSDLChecked, testing::ValuesIn(CheckedCases()),
                         [](const testing::TestParamInfo<CheckedCase>& param) {
                           return std::string(param.param.op) +
                                  (param.param.failure < 0 ? "Negative" : "") +
                                  (param.param.failure > 0 ? "Positive" : "");
                         });

// SDL2 before SDL3 falls back to a driver that shows nothing when there is no
// display; only a user who names that driver gets it.
struct DriverCase {
  const char* driver;  // what SDL2 chose
  const char* asked;   // SDL_VIDEODRIVER, or null for unset
  bool fails;
};

TEST(CSDL, InitRefusesADriverThatShowsNothingUnlessItWasAskedFor) {
  const DriverCase cases[] = {
      {"offscreen", nullptr, true}, {"dummy", nullptr, true},
      {"offscreen", "", true},      {"offscreen", "offscreen", false},
      {"dummy", "dummy", false},    {"x11", nullptr, false},
      {"wayland", nullptr, false},  {"offscreen", "x11,offscreen", false},
  };
  for (const DriverCase& c : cases) {
    const std::string where = std::string("driver ") + c.driver + ", SDL_VIDEODRIVER " +
                              (c.asked != nullptr ? std::string("'") + c.asked + "'" : "unset");
    SdlDouble::Reset();
    SdlDouble::SetVideoDriver(c.driver);

    const ChildResult run = RunInChild([&] {
      if (c.asked != nullptr) {
        setenv("SDL_VIDEODRIVER", c.asked, 1);
      } else {
        unsetenv("SDL_VIDEODRIVER");
      }
      sdl.Init(SDL_INIT_VIDEO);
      return 0;
    });

    EXPECT_TRUE(run.exited) << where << ": " << run.Ending();
    if (c.fails) {
      EXPECT_EQ(run.status, 1) << where;
      EXPECT_EQ(run.out, "Error in CSDL::Init : No available video device\n") << where;
      // Nothing released: SDL2 stays up until the process ends, as on any failure.
      EXPECT_EQ(run.calls, (std::vector<std::string>{"SDL_Init 32", "SDL_GetCurrentVideoDriver",
                                                     "SDL_SetError No available video device",
                                                     "SDL_GetError"}))
          << where;
    } else {
      EXPECT_EQ(run.status, 0) << where;
      EXPECT_EQ(run.out, "") << where;
    }
  }
}

// What the filter that Init gives SDL2 says of one event: 1 queues it.
struct FilterCase {
  Uint32 type;
  int queued;  // events already in the queue
  int kept;
};

TEST(CSDL, InitFiltersEventsSoThatTheQuitRequestAlwaysFindsRoom) {
  const int mark = CSDL::kQueuedEventsKept;
  ASSERT_LT(mark, 65535) << "the mark must leave room in SDL2's queue of 65 535 events";
  const FilterCase cases[] = {
      {SDL_MOUSEMOTION, 0, 1},    {SDL_MOUSEMOTION, mark - 1, 1},
      {SDL_MOUSEMOTION, mark, 0}, {SDL_KEYDOWN, mark + 5, 0},
      {SDL_WINDOWEVENT, mark, 0}, {SDL_USEREVENT, mark, 0},
      {SDL_QUIT, 0, 1},           {SDL_QUIT, mark, 1},
      {SDL_QUIT, mark + 5, 1},
  };
  for (const FilterCase& c : cases) {
    SdlDouble::Reset();
    sdl.Init(SDL_INIT_VIDEO);
    const SDL_EventFilter filter = SdlDouble::EventFilter();
    ASSERT_NE(filter, nullptr) << "Init gave SDL2 no event filter";
    for (int i = 0; i < c.queued; ++i) SdlDouble::QueueEvent(SDL_MOUSEMOTION);
    SDL_Event event{};
    event.type = c.type;

    EXPECT_EQ(filter(nullptr, &event), c.kept)
        << "event type 0x" << std::hex << c.type << std::dec << " with " << c.queued << " queued";
  }
}

// Whether a descriptor is open on /dev/null.
bool OnDevNull(int fd) {
  struct stat null;
  struct stat opened;
  return stat("/dev/null", &null) == 0 && fstat(fd, &opened) == 0 &&
         opened.st_rdev == null.st_rdev && S_ISCHR(opened.st_mode);
}

TEST(CSDL, InitOpensClosedStandardDescriptorsOnDevNullBeforeSdl2Starts) {
  SdlDouble::Reset();

  const ChildResult run = RunInChild([] {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    sdl.Init(SDL_INIT_VIDEO);
    // Which of 0, 1 and 2 is not on /dev/null, one bit each.
    int wrong = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (!OnDevNull(fd)) wrong |= 1 << fd;
    }
    return wrong;
  });

  EXPECT_TRUE(run.exited) << run.Ending();
  EXPECT_EQ(run.status, 0) << "descriptors not on /dev/null, one bit each (1 for 0, 2 for 1, "
                              "4 for 2)";
  ASSERT_FALSE(run.calls.empty());
  EXPECT_EQ(run.calls.front(), "SDL_Init 32");
}

// The variables SDL2 and SDL3 name the window's class by, as Init leaves them
// for SDL_Init: the menu entry's name where the user set none; where the user
// named one, in SDL2's X11 or Wayland variable or SDL3's SDL_APP_ID, that
// name, and what the user set unchanged.
struct ClassCase {
  const char* x11;      // the user's SDL_VIDEO_X11_WMCLASS, or null for unset
  const char* wayland;  // the user's SDL_VIDEO_WAYLAND_WMCLASS, or null for unset
  const char* sdl3;     // the user's SDL_APP_ID, or null for unset
  const char* seen;     // X11's and Wayland's as SDL_Init finds them
};

TEST(CSDL, InitNamesTheWindowsClassAfterTheMenuEntryUnlessTheUserNamedOne) {
  const ClassCase cases[] = {
      {nullptr, nullptr, nullptr, "org.quorvel.Quorvel org.quorvel.Quorvel\n"},
      {"mine", nullptr, nullptr, "mine mine\n"},
      {nullptr, "mine", nullptr, "mine mine\n"},
      {nullptr, nullptr, "mine", "mine mine\n"},
      {"x", "w", nullptr, "x w\n"},
      {nullptr, "w", "a", "w w\n"},
  };
  for (const ClassCase& c : cases) {
    const std::pair<const char*, const char*> users[] = {
        {"SDL_VIDEO_X11_WMCLASS", c.x11},
        {"SDL_VIDEO_WAYLAND_WMCLASS", c.wayland},
        {"SDL_APP_ID", c.sdl3},
    };
    std::string where;
    for (const auto& [name, value] : users) {
      where += std::string(name) + " " + (value != nullptr ? value : "unset") + "; ";
    }
    SdlDouble::Reset();

    const ChildResult run = RunInChild([&] {
      for (const auto& [name, value] : users) {
        if (value != nullptr) {
          setenv(name, value, 1);
        } else {
          unsetenv(name);
        }
      }
      sdl.Init(SDL_INIT_VIDEO);
      const char* x11 = std::getenv("SDL_VIDEO_X11_WMCLASS");
      const char* wayland = std::getenv("SDL_VIDEO_WAYLAND_WMCLASS");
      std::printf("%s %s\n", x11 != nullptr ? x11 : "unset",
                  wayland != nullptr ? wayland : "unset");
      return 0;
    });

    EXPECT_TRUE(run.exited) << where << run.Ending();
    EXPECT_EQ(run.out, c.seen) << where;
    ASSERT_FALSE(run.calls.empty()) << where;
    EXPECT_EQ(run.calls.front(), "SDL_Init 32") << where;
  }
}

TEST(CSDL, OutOfMemoryPrintsSdl2sTextUnderTheGivenLabelAndExitsWithStatusOne) {
  SdlDouble::Reset();

  const ChildResult run = RunInChild([] {
    sdl.OutOfMemory("CScreen::CreateBuffer");
    return 99;
  });

  EXPECT_TRUE(run.exited) << run.Ending();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error in CScreen::CreateBuffer : Out of memory\n");
  EXPECT_EQ(run.calls,
            (std::vector<std::string>{"SDL_Error " + std::to_string(SDL_ENOMEM), "SDL_GetError"}));
}

TEST(CSDL, EmptyErrorTextStillGivesTheWholeLine) {
  SdlDouble::Reset();
  SdlDouble::Fail("SDL_CreateRenderer");

  const ChildResult run = RunInChild([] {
    sdl.CreateRenderer(SdlDouble::Window(), -1, SDL_RENDERER_ACCELERATED);
    return 99;
  });

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error in CSDL::CreateRenderer : \n");
}

TEST(CSDL, UncheckedOperationsForwardTheirArguments) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { sdl.DestroyWindow(SdlDouble::Window()); }, "SDL_DestroyWindow window"},
      {[] { sdl.DestroyRenderer(SdlDouble::Renderer()); }, "SDL_DestroyRenderer renderer"},
      {[] { sdl.DestroyTexture(SdlDouble::Texture()); }, "SDL_DestroyTexture texture"},
      {[] { sdl.DestroyTexture(nullptr); }, "SDL_DestroyTexture null"},
      {[] { sdl.RenderPresent(SdlDouble::Renderer()); }, "SDL_RenderPresent renderer"},
      {[] { sdl.Delay(50); }, "SDL_Delay 50"},
      {[] { sdl.Quit(); }, "SDL_Quit"},
  };
  for (const auto& [invoke, call] : cases) {
    SdlDouble::Reset();
    SdlDouble::SetError("stale text");
    invoke();
    EXPECT_EQ(SdlDouble::Calls(), std::vector<std::string>{call});
  }
}

TEST(CSDL, PollEventHandsBackWhetherAnEventWasTaken) {
  SdlDouble::Reset();
  SdlDouble::QueueEvent(SDL_KEYDOWN);
  SDL_Event event{};

  EXPECT_EQ(sdl.PollEvent(&event), 1);
  EXPECT_EQ(event.type, static_cast<Uint32>(SDL_KEYDOWN));
  EXPECT_EQ(sdl.PollEvent(&event), 0);
  EXPECT_EQ(SdlDouble::Calls(),
            (std::vector<std::string>{"SDL_PollEvent ptr", "SDL_PollEvent ptr"}));
}

TEST(SdlDouble, RefusesToFailAFunctionItDoesNotStandIn) {
  // Otherwise a misspelt name fails nothing and the run under test hangs.
  EXPECT_THROW(SdlDouble::Fail("SDL_CreateWindw"), std::invalid_argument);
  EXPECT_NO_THROW(SdlDouble::Fail("SDL_CreateWindow"));
  SdlDouble::Reset();
}

}  // namespace
