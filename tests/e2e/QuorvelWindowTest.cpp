// gtest comes before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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
#include "picture/Lattice.h"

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
  void SetUp() override { Start({}); }

  // Starts the program with none of the SDL variables that choose its driver
  // or name its window's class, but those a user sets, given here, and finds
  // its window.
  void Start(const Process::Environment& users) {
    ASSERT_TRUE(server.Ready()) << "no X server could be started (is Xvfb installed?)";
    Process::Environment environment{{"DISPLAY", server.Name()},
                                     {"SDL_VIDEODRIVER", std::nullopt},
                                     {"SDL_RENDER_DRIVER", std::nullopt},
                                     {"SDL_VIDEO_X11_WMCLASS", std::nullopt},
                                     {"SDL_VIDEO_WAYLAND_WMCLASS", std::nullopt},
                                     {"SDL_APP_ID", std::nullopt},
                                     {"LD_PRELOAD", QUORVEL_POLL_RECORDER},
                                     {"QUORVEL_POLL_LOG", polls.Path()}};
    environment.insert(environment.end(), users.begin(), users.end());
    program.emplace(std::vector<std::string>{QUORVEL_BINARY}, environment);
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

// The window's class is its menu entry's name, the entry's file
// org.quorvel.Quorvel.desktop without the suffix, by which desktops tie the
// running window to the entry; a name the user gives SDL wins.
struct ClassCase {
  const char* name;
  std::optional<std::string> x11;   // the user's SDL_VIDEO_X11_WMCLASS
  std::optional<std::string> sdl3;  // the user's SDL_APP_ID
  const char* expected;
};

void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

class QuorvelWmClass : public QuorvelWindow, public testing::WithParamInterface<ClassCase> {
 public:
  void SetUp() override {
    Start({{"SDL_VIDEO_X11_WMCLASS", GetParam().x11}, {"SDL_APP_ID", GetParam().sdl3}});
  }
};

TEST_P(QuorvelWmClass, IsTheMenuEntrysNameOrTheUsersOwn) {
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(server.Connection(), window, &hint), 0) << "the window has no WM_CLASS";
  const std::string instance = hint.res_name != nullptr ? hint.res_name : "";
  const std::string windowClass = hint.res_class != nullptr ? hint.res_class : "";
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(windowClass, GetParam().expected)
      << "WM_CLASS \"" << instance << "\" \"" << windowClass << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Classes, QuorvelWmClass,
    testing::Values(
        ClassCase{"NoneOfTheUsers", std::nullopt, std::nullopt, "org.quorvel.Quorvel"},
        ClassCase{"TheUsersSdlVideoX11Wmclass", "org.example.Own", std::nullopt, "org.example.Own"},
        ClassCase{"TheUsersSdl3AppId", std::nullopt, "org.example.Own", "org.example.Own"}),
    [](const testing::TestParamInfo<ClassCase>& c) { return std::string(c.param.name); });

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

// Floods through the real X path: XTest has the X server make the events, so
// they reach the program over its X connection as a client's flood would,
// and a close request or a signal then has to be read from behind them.

// What the README promises a user behind a flood: a close waits at most
// about 200 frames, about 10 s. Held to that figure, not to the program's
// own constant, so that a mark raised past it fails here.
constexpr std::size_t kFramesACloseWaitsAtMost = 200;
// Polls the program may make past those before its close takes effect: the
// one that may be under way as the request is sent, and the few events
// SDL2 makes of its own.
constexpr std::size_t kPollsPastTheMark = 10;
// How long a flood's close may take before the test gives up on it: the
// polls decide, this only bounds the wait. One a frame, the mark's worth
// takes about 10 s.
constexpr Milliseconds kFloodDeadline{60000};
constexpr int kMotionsInAFlood = 70000;
// A client's flood comes in bursts between its round trips.
constexpr int kMotionsBetweenRoundTrips = 1000;
constexpr int kBurst = static_cast<int>(kFramesACloseWaitsAtMost) * 9 / 10;
// A flood this large grew the program by about 180 MB when SDL2 stopped
// reading the display; read as it comes, it costs next to nothing.
constexpr int kMotionsForMemory = 200000;
constexpr long kGrowthAllowedKb = 64L * 1024;
// A pointer kept moving, as a hand does: 250 motions a second.
constexpr Milliseconds kMotionInterval{4};

// The program's resident memory, in kB; 0 if it cannot be read.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

class QuorvelFlood : public QuorvelWindow {
 public:
  void SetUp() override {
    QuorvelWindow::SetUp();
    if (HasFatalFailure()) return;
    ::Display* display = server.Connection();
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 300, 200, &x, &y, &child);
  }

  // One motion over the window: the pointer steps between two pixels, so
  // each one moves it and the server makes an event of it.
  void Move() {
    ++moves;
    XTestFakeMotionEvent(server.Connection(), DefaultScreen(server.Connection()), x + moves % 2, y,
                         CurrentTime);
  }

  // A burst that the queue has room for, then the flood, in bursts of
  // `between` motions between round trips, made whole by the server before
  // this returns. The burst, clicks, waits unread while the
  // program is stopped, so that one poll reads all of it, with room to spare:
  // SDL2, if it let its poll sentinel in behind the burst, would read nothing
  // more from the display until the burst was used up, one event a frame, and
  // the flood and what follows it would wait unread.
  void Flood(int motions, int between) {
    // Idle first: the polls find the queue empty, so the next one reads the
    // display.
    ASSERT_TRUE(TakesEveryEventAfter(polls.Read().size()))
        << "the program never went idle: " << polls.Read();
    program->Signal(SIGSTOP);
    for (int i = 0; i < kBurst; i += 2) {
      XTestFakeButtonEvent(server.Connection(), 1, True, CurrentTime);
      XTestFakeButtonEvent(server.Connection(), 1, False, CurrentTime);
    }
    XSync(server.Connection(), False);
    const std::size_t polled = polls.Read().size();
    program->Signal(SIGCONT);
    // Its first events taken, the burst has been read.
    const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    while (program->Running() && polls.Read().find("11", polled) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      Pause(Milliseconds{5});
    }
    for (int i = 1; i <= motions; ++i) {
      Move();
      if (i % between == 0) XSync(server.Connection(), False);
    }
    XSync(server.Connection(), False);
  }

  // Waits for the program to end, moving the pointer meanwhile when asked,
  // and says how many polls it made after `polled`.
  std::optional<Exit> EndAfter(std::size_t polled, bool keepMoving, std::size_t& pollsAfter) {
    const auto deadline = std::chrono::steady_clock::now() + kFloodDeadline;
    while (program->Running() && std::chrono::steady_clock::now() < deadline) {
      if (keepMoving) {
        Move();
        XFlush(server.Connection());
      }
      Pause(kMotionInterval);
    }
    pollsAfter = polls.Read().size() - polled;
    return program->WaitFor(Milliseconds{0});
  }

  int x = 0;
  int y = 0;
  int moves = 0;
};

// Behind a flood, the close request from the window manager and SIGTERM
// while the pointer keeps moving are both read at the next frame, and each
// then waits behind no more events than the mark lets in.
struct FloodCase {
  const char* name;
  bool signal;  // SIGTERM rather than the window manager's close request
  bool keepMoving;
};

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

class QuorvelFloodQuit : public QuorvelFlood, public testing::WithParamInterface<FloodCase> {};

TEST_P(QuorvelFloodQuit, EndsWithinTheMarksFramesOfTheRequest) {
  const FloodCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Flood(kMotionsInAFlood, kMotionsBetweenRoundTrips));
  const std::size_t polled = polls.Read().size();
  if (c.signal) {
    program->Signal(SIGTERM);
  } else {
    SendCloseRequest(server.Connection(), window);
  }

  std::size_t after = 0;
  const std::optional<Exit> end = EndAfter(polled, c.keepMoving, after);
  ASSERT_TRUE(end) << "still running " << kFloodDeadline.count() << " ms after the request, "
                   << after << " polls later";
  EXPECT_TRUE(end->exited && end->status == 0) << "status " << end->status;
  EXPECT_EQ(program->Output(), "");
  EXPECT_LE(after, kFramesACloseWaitsAtMost + kPollsPastTheMark)
      << "frames between the request and the end, behind " << kMotionsInAFlood << " motions";
}

INSTANTIATE_TEST_SUITE_P(Floods, QuorvelFloodQuit,
                         testing::Values(FloodCase{"CloseRequest", false, false},
                                         FloodCase{"SigtermWhileTheMotionGoesOn", true, true}),
                         [](const testing::TestParamInfo<FloodCase>& flood) {
                           return std::string(flood.param.name);
                         });

TEST_F(QuorvelFlood, MemoryDoesNotGrowWithTheEventsAClientSends) {
  Pause(Milliseconds{500});  // past the first frames' own allocations
  const long before = ResidentKb(program->Pid());
  ASSERT_GT(before, 0) << "no resident size in /proc for the program";
  // Each motion made before the next is sent: in bursts, Xlib's queue and
  // SDL2's grow with them, as the README says.
  ASSERT_NO_FATAL_FAILURE(Flood(kMotionsForMemory, 1));
  // A few frames later every event sent has been read from the connection.
  const std::size_t polled = polls.Read().size();
  const auto deadline = std::chrono::steady_clock::now() + kFloodDeadline;
  while (program->Running() && polls.Read().size() < polled + 5 &&
         std::chrono::steady_clock::now() < deadline) {
    Pause(Milliseconds{20});
  }
  const long grown = ResidentKb(program->Pid()) - before;

  EXPECT_LE(grown, kGrowthAllowedKb) << "kB grown after " << kMotionsForMemory << " motions";
  SendCloseRequest(server.Connection(), window);
  std::size_t after = 0;
  const std::optional<Exit> end = EndAfter(polls.Read().size(), false, after);
  ASSERT_TRUE(end) << "still running after the close request, " << after << " polls later";
  EXPECT_TRUE(end->exited && end->status == 0) << "status " << end->status;
}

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
  EXPECT_LE(taken, static_cast<std::ptrdiff_t>(kFramesACloseWaitsAtMost) + 1)
      << "frames the close request waited";
}

}  // namespace
