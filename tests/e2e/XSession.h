#ifndef QUORVEL_TESTS_XSESSION_H
#define QUORVEL_TESTS_XSESSION_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Helpers for running the real program against a real X server. Every process
// started here is killed with the test process if that dies first, and by
// the destructors otherwise, so no server or program outlives a test.

using Milliseconds = std::chrono::milliseconds;

// A private Xvfb on the first free display, and one Xlib connection to it.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Ready() const { return connection != nullptr; }
  const std::string& Name() const { return name; }  // ":N", for DISPLAY
  ::Display* Connection() const { return connection; }

 private:
  pid_t pid = -1;
  std::string name;
  ::Display* connection = nullptr;
};

struct Exit {
  bool exited = false;  // false: ended by a signal
  int status = -1;      // the exit status, or the signal
};

// One run of a program. The environment is the test's own with the given
// variables set, or removed where the value is absent. Standard output goes
// to a pipe or to a file, as a user's redirection would send it.
class Process {
 public:
  enum class Stdout : std::uint8_t { Pipe, File };
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  Process(const std::vector<std::string>& argv, const Environment& environment,
          Stdout output = Stdout::Pipe);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid; }
  bool Running();
  std::optional<Exit> WaitFor(Milliseconds timeout, Milliseconds poll = Milliseconds{5});
  void Signal(int signal);
  // Whether the process has installed a handler for the signal, as SDL2 does
  // for SIGINT and SIGTERM once it is initialised.
  bool Catches(int signal) const;
  // Everything written to standard output so far; complete once it has ended.
  std::string Output();

 private:
  pid_t pid = -1;
  int outputFd = -1;
  std::optional<Exit> ended;
  std::string collected;
};

// The top-level window whose WM_NAME is title, once it is mapped; 0 if none
// shows up in time.
Window FindWindow(::Display* display, const std::string& title, Milliseconds timeout,
                  Milliseconds poll = Milliseconds{20});

// The window titled title that shows the finished lattice: the one the program
// presents to. Found by its title alone, a window may vanish a moment later,
// since SDL2 replaces its first window when it makes an OpenGL renderer for
// it. 0 if no window shows the lattice in time.
Window FindPresentingWindow(::Display* display, const std::string& title, Milliseconds timeout,
                            Milliseconds poll = Milliseconds{20});

std::string WindowProperty(::Display* display, Window window, const char* property);

// The window's pixels as 0xRRGGBB words, row after row; empty on failure.
std::vector<std::uint32_t> ReadPixels(::Display* display, Window window, int width, int height);

// Asks the window to close the way a window manager does: WM_DELETE_WINDOW.
void SendCloseRequest(::Display* display, Window window);

#endif
