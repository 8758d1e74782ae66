// gtest comes before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CSDL.h"
#include "XSession.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "support/Lattice.h"

namespace {

constexpr Milliseconds kWindowTimeout{30000};
// How long an ending may take before the test calls it stuck: a liveness
// bound, generous for a loaded machine. How fast it ends is measured by the
// running-program cost tool, never decided here.
constexpr Milliseconds kEndDeadline{15000};
// How long the program may take to work through the events a test sent it.
constexpr Milliseconds kDrainDeadline{30000};
// Empty polls in a row that show every event sent has been taken: the first
// may have begun before the events reached the program.
constexpr std::size_t kEmptyPollsWhenDrained = 3;

void Pause(Milliseconds time) { std::this_thread::sleep_for(time); }

// The program's polls, as the preloaded recorder leaves them: '1' for a poll
// that took an event, '0' for one that found the queue empty.
class PollLog {
 public:
  PollLog() {
    char name[] = "/tmp/quorvel-polls.XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
  }
  ~PollLog() { unlink(path.c_str()); }
  PollLog(const PollLog&) = delete;
  PollLog& operator=(const PollLog&) = delete;

  const std::string& Path() const { return path; }
  std::string Read() const {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path;
};

// The program in its window on a private X server, the first frame shown.
class QuorvelWindow : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server.Ready()) << "no X server could be started (is Xvfb installed?)";
    program.emplace(std::vector<std::string>{QUORVEL_BINARY},
                    Process::Environment{{"DISPLAY", server.Name()},
                                         {"SDL_VIDEODRIVER", std::nullopt},
                                         {"SDL_RENDER_DRIVER", std::nullopt},
                                         {"LD_PRELOAD", QUORVEL_POLL_RECORDER},
                                         {"QUORVEL_POLL_LOG", polls.Path()}});
    window = FindPresentingWindow(server.Connection(), "Quorvel", kWindowTimeout);
    if (window == 0) {
      window = FindWindow(server.Connection(), "Quorvel", Milliseconds{0});
      ASSERT_NE(window, 0u) << "no window titled Quorvel appeared";
      FAIL() << "the window never showed the lattice: " << LatticeDifferencesNow();
    }
  }

  // What the window shows now that differs from the lattice; empty if nothing.
  std::string LatticeDifferencesNow() const {
    return LatticeDifferences(
        ReadPixels(server.Connection(), window, kLatticeWidth, kLatticeHeight), kWhiteRgb,
        kBlackRgb);
  }

  // Whether the program, still running, has taken every event that had
  // reached it when `polled` polls were logged: its later polls end with
  // enough empty ones in a row. One event is taken per frame, so this may
  // take a while on a busy machine.
  bool TakesEveryEventAfter(std::size_t polled) {
    const std::string drained(kEmptyPollsWhenDrained, '0');
    const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    while (program->Running() && std::chrono::steady_clock::now() < deadline) {
      const std::string log = polls.Read();
      if (log.size() >= polled && log.find(drained, polled) != std::string::npos) return true;
      Pause(Milliseconds{20});
    }
    return false;
  }

  PollLog polls;
  XServer server;
  std::optional<Process> program;
  Window window = 0;
};

TEST_F(QuorvelWindow, IsTitledQuorvelAndHasAFixedClientAreaOf602By402) {
  ::Display* display = server.Connection();
  EXPECT_EQ(WindowProperty(display, window, "WM_NAME"), "Quorvel");
  EXPECT_EQ(WindowProperty(display, window, "_NET_WM_NAME"), "Quorvel");

  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
  EXPECT_EQ(attributes.width, 602);
  EXPECT_EQ(attributes.height, 402);

  XSizeHints hints;
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, window, &hints, &supplied), 0) << "no size hints";
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "flags " << hints.flags;
  EXPECT_EQ(hints.min_width, 602);
  EXPECT_EQ(hints.min_height, 402);
  EXPECT_EQ(hints.max_width, 602);
  EXPECT_EQ(hints.max_height, 402);
}

TEST_F(QuorvelWindow, ShowsTheFinishedLatticeAndKeepsShowingIt) {
  EXPECT_EQ(LatticeDifferencesNow(), "");
  Pause(Milliseconds{300});  // several frames later the picture is unchanged
  EXPECT_EQ(LatticeDifferencesNow(), "");
}

TEST_F(QuorvelWindow, KeysMouseAndWheelChangeNothing) {
  ::Display* display = server.Connection();
  int left = 0;
  int top = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child);
  const int screen = DefaultScreen(display);
  XTestFakeMotionEvent(display, screen, left + 300, top + 200, CurrentTime);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  for (KeySym key : {KeySym{XK_q}, KeySym{XK_Escape}, KeySym{XK_space}}) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  for (int step = 0; step < 5; ++step) {
    XTestFakeMotionEvent(display, screen, left + 20 + 100 * step, top + 30 + 70 * step,
                         CurrentTime);
  }
  // Buttons 1 and 3 click; 4 and 5 turn the wheel.
  for (unsigned button : {1u, 3u, 4u, 5u}) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  // Once the server has answered, every event it made is on its way to the
  // program, ahead of any later poll.
  XSync(display, False);
  const std::size_t polled = polls.Read().size();

  ASSERT_TRUE(TakesEveryEventAfter(polled))
      << (program->Running() ? "events still queued " + std::to_string(kDrainDeadline.count()) +
                                   " ms later; polls: " + polls.Read().substr(polled)
                             : "the program ended on input: " + program->Output());
  EXPECT_EQ(LatticeDifferencesNow(), "");

  SendCloseRequest(display, window);
  const std::optional<Exit> end = program->WaitFor(kEndDeadline);
  ASSERT_TRUE(end) << "still running after the close request";
  EXPECT_TRUE(end->exited && end->status == 0);
  EXPECT_EQ(program->Output(), "");
}

// The two ways a user asks the program to quit: the window manager's close
// request, and SIGTERM, which SDL2 turns into the same request.
struct QuitWay {
  const char* name;
  void (*ask)(QuorvelWindow& test);
};

void PrintTo(const QuitWay& way, std::ostream* out) { *out << way.name; }

class QuorvelQuit : public QuorvelWindow, public testing::WithParamInterface<QuitWay> {
 public:
  static void Close(QuorvelWindow& test) {
    SendCloseRequest(test.server.Connection(), test.window);
  }
  static void Terminate(QuorvelWindow& test) { test.program->Signal(SIGTERM); }
};

TEST_P(QuorvelQuit, EndsItWithStatusZeroAndPrintsNothing) {
  GetParam().ask(*this);

  const std::optional<Exit> end = program->WaitFor(kEndDeadline);
  ASSERT_TRUE(end) << "still running " << kEndDeadline.count() << " ms after the request";
  EXPECT_TRUE(end->exited) << "killed by signal " << end->status;
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(program->Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Requests, QuorvelQuit,
                         testing::Values(QuitWay{"CloseRequest", QuorvelQuit::Close},
                                         QuitWay{"Sigterm", QuorvelQuit::Terminate}),
                         [](const testing::TestParamInfo<QuitWay>& way) {
                           return std::string(way.param.name);
                         });

// The real SDL2 without an X server.

Exit RunToEnd(Process& process) {
  const std::optional<Exit> end = process.WaitFor(kEndDeadline);
  return end ? *end : Exit{};
}

TEST(QuorvelFailure, UnknownVideoDriverEndsInitWithOneLineAndStatusOne) {
  for (Process::Stdout output : {Process::Stdout::Pipe, Process::Stdout::File}) {
    const char* to = output == Process::Stdout::Pipe ? "pipe" : "file";
    Process program({QUORVEL_BINARY},
                    {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "nosuchdriver"}}, output);
    const Exit end = RunToEnd(program);
    EXPECT_TRUE(end.exited) << to;
    EXPECT_EQ(end.status, 1) << to;
    EXPECT_EQ(program.Output(), "Error in CSDL::Init : nosuchdriver not available\n") << to;
  }
}

// No SDL gives a renderer named thus, and the dummy driver has no accelerated
// one of its own, so creating the renderer fails on SDL2 and on SDL3 alike,
// each with its own text: "Couldn't find matching render driver" from SDL2,
// another from SDL3 under sdl2-compat.
TEST(QuorvelFailure, NoMatchingRendererEndsCreateRendererWithOneLineAndStatusOne) {
  Process program({QUORVEL_BINARY, "--any", "arguments"},
                  {{"DISPLAY", std::nullopt},
                   {"SDL_VIDEODRIVER", "dummy"},
                   {"SDL_RENDER_DRIVER", "nosuchrenderer"}});
  const Exit end = RunToEnd(program);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  const std::string line = program.Output();
  const std::string head = "Error in CSDL::CreateRenderer : ";
  EXPECT_EQ(line.substr(0, head.size()), head) << line;
  EXPECT_GT(line.size(), head.size() + 1) << "no error text: " << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "not one line: " << line;
}

// With no display at all and no driver named, SDL2 would fall back to one that
// shows nothing; the program must say so and end, not run unseen.
TEST(QuorvelFailure, NoDisplayEndsInitWithOneLineAndStatusOne) {
  Process program({QUORVEL_BINARY}, {{"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"SDL_VIDEODRIVER", std::nullopt},
                                     {"SDL_RENDER_DRIVER", std::nullopt}});
  const Exit end = RunToEnd(program);
  EXPECT_TRUE(end.exited) << "still running or killed after " << kEndDeadline.count() << " ms";
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(program.Output(), "Error in CSDL::Init : No available video device\n");
}

TEST(QuorvelHeadless, RunsOnTheDummyDriverWithTheSoftwareRendererUntilSigterm) {
  Process program(
      {QUORVEL_BINARY},
      {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_RENDER_DRIVER", "software"}});
  // A SIGTERM that comes before SDL2 has taken it over would simply kill the
  // process, so wait until SDL2 catches it; then let a few frames pass.
  const auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
  while (program.Running() && !program.Catches(SIGTERM) &&
         std::chrono::steady_clock::now() < deadline) {
    Pause(Milliseconds{10});
  }
  Pause(Milliseconds{300});
  ASSERT_TRUE(program.Running()) << "ended with: " << program.Output();
  ASSERT_TRUE(program.Catches(SIGTERM)) << "SDL2 never took over SIGTERM";

  program.Signal(SIGTERM);
  const std::optional<Exit> end = program.WaitFor(kEndDeadline);
  ASSERT_TRUE(end) << "still running " << kEndDeadline.count() << " ms after SIGTERM";
  EXPECT_TRUE(end->exited && end->status == 0) << "status " << end->status;
  EXPECT_EQ(program.Output(), "");
}

// SDL2's queue holds 65 535 events. More pointer motions than that are queued
// before the first frame, then the close request: it must still be queued,
// and end the run once the events ahead of it are taken, one a frame. The
// frames' delay is skipped, since only their number matters here.
TEST(QuorvelHeadless, ACloseRequestBehindMoreEventsThanTheQueueHoldsEndsTheRun) {
  PollLog polls;
  Process program({QUORVEL_BINARY}, {{"DISPLAY", std::nullopt},
                                     {"SDL_VIDEODRIVER", "dummy"},
                                     {"SDL_RENDER_DRIVER", "software"},
                                     {"LD_PRELOAD", QUORVEL_POLL_RECORDER},
                                     {"QUORVEL_POLL_LOG", polls.Path()},
                                     {"QUORVEL_FLOOD_EVENTS", "70000"},
                                     {"QUORVEL_NO_DELAY", "1"}});
  const std::optional<Exit> end = program.WaitFor(kDrainDeadline);
  const std::string log = polls.Read();
  const auto taken = std::count(log.begin(), log.end(), '1');

  ASSERT_FALSE(log.empty()) << "the program never polled: " << program.Output();
  EXPECT_EQ(log[0], 'Q') << "SDL2 did not queue the close request: its queue was full";
  ASSERT_TRUE(end) << "still running " << kDrainDeadline.count() << " ms later, after " << taken
                   << " events taken";
  EXPECT_TRUE(end->exited && end->status == 0) << "status " << end->status;
  EXPECT_EQ(program.Output(), "");
  EXPECT_LE(taken, CSDL::kQueuedEventsKept + 1) << "frames the close request waited";
}

}  // namespace
