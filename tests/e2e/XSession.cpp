/*
 * Runs a real program against a private X server and inspects it from outside. XServer forks Xvfb,
 * learns the display number through a pipe and opens one Xlib connection. Process forks a program
 * with an adjusted environment, keeps the read end of its standard output, and caches its exit
 * status once it has been reaped. The free functions take that connection and poll for a window,
 * read its title and pixels, or ask it to close. They rely on the error handler XServer installs,
 * since a window may vanish between two requests.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "picture/Lattice.h"

namespace {

constexpr Milliseconds kServerStartTimeout{10000};
constexpr Milliseconds kPollInterval{20};

// The private X server is a session of its own, with no session bus: given
// no address, libdbus would start dbus-launch where dbus-x11 is installed,
// and the bus daemon it leaves would outlive the program. A test may still
// name an address of its own.
constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kNoSessionBus = "disabled:";

// Xlib's default handler ends the process on any protocol error; a test wants
// a failed request to show up as a failed check instead.
int IgnoreXError(::Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

// In a freshly forked child: die with the test process.
void TieToParent() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal will ever come; by then the child
  // has been handed to process 1.
  if (getppid() == 1) _exit(127);
}

void EndProcess(pid_t pid) {
  // kill treats 0 and negative values as process groups or as every reachable process, so a pid
  // left at -1 must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 100 tries 20 ms apart give the process about two seconds to end on SIGTERM before SIGKILL.
  // Both paths collect the status, so no zombie stays behind.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(kPollInterval);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> MergedEnvironment(const Process::Environment& given) {
  Process::Environment changes = {{kSessionBusVariable, kNoSessionBus}};
  for (const auto& change : given) {
    // An entry for the bus address, even one without a value that removes it, replaces the
    // default; otherwise the variable would be listed twice.
    if (change.first == kSessionBusVariable) changes.clear();
  }
  changes.insert(changes.end(), given.begin(), given.end());
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string key = text.substr(0, text.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == key;
    if (!changed) merged.push_back(text);
  }
  // Changed keys were left out of the copy above, so an absent value removes the variable. Given
  // DISPLAY=":5" and HOME without a value, the result has the new DISPLAY and no HOME.
  for (const auto& [key, value] : changes) {
    if (value) merged.push_back(key + "=" + *value);
  }
  return merged;
}

// The pointers lead into texts, which must outlive them unchanged. The closing null is the end
// mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

XServer::XServer() {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid = fork();
  if (pid == 0) {
    TieToParent();
    close(ready[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    // The write end stays open across exec, so Xvfb can be told its number as text.
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, a server that fails to start gives end of file at once instead
  // of using up the timeout.
  close(ready[1]);
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd waiting{ready[0], POLLIN, 0};
  char c = 0;
  // The timeout covers the wait for each byte, not the whole number.
  while (poll(&waiting, 1, static_cast<int>(kServerStartTimeout.count())) > 0 &&
         read(ready[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(ready[0]);
  // No number means no server came up; connection stays null and Ready() returns false.
  if (number.empty()) return;
  name = ":" + number;
  XSetErrorHandler(IgnoreXError);
  connection = XOpenDisplay(name.c_str());
}

XServer::~XServer() {
  // Closed while the server still runs: Xlib ends the whole process when it finds a connection
  // broken.
  if (connection != nullptr) XCloseDisplay(connection);
  EndProcess(pid);
}

Process::Process(const std::vector<std::string>& argv, const Environment& environment,
                 Stdout output) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(environment);
  int fds[2] = {-1, -1};
  if (output == Stdout::Pipe) {
    if (pipe(fds) != 0) return;
  } else {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return;
    // The duplicates keep the file open after fclose. tmpfile leaves no name to clean up, so the
    // file goes when the last descriptor closes.
    fds[0] = dup(fileno(file));
    fds[1] = dup(fileno(file));
    std::fclose(file);
  }
  std::vector<char*> argPointers = Pointers(args);
  std::vector<char*> envPointers = Pointers(env);
  pid = fork();
  if (pid == 0) {
    TieToParent();
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // Unlike execlp, execve does not search PATH, so the first argument must be a path to the
    // program.
    execve(argPointers[0], argPointers.data(), envPointers.data());
    _exit(127);
  }
  close(fds[1]);
  outputFd = fds[0];
  // Lets Output() return what has arrived so far rather than block while the program is silent.
  if (output == Stdout::Pipe) fcntl(outputFd, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
  if (!ended) EndProcess(pid);
  if (outputFd >= 0) close(outputFd);
}

bool Process::Running() {
  if (ended) return false;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return true;
  // A status can be collected only once, and the pid may be reused afterwards, so Signal() and the
  // destructor check ended first. Exit code 3 is stored as {true, 3}, death by SIGTERM as {false,
  // 15}.
  ended = Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
  return false;
}

std::optional<Exit> Process::WaitFor(Milliseconds timeout, Milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The state is checked before the deadline, so a zero timeout still reports a process that has
  // ended. On timeout the process is left running.
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(poll);
  }
  return ended;
}

void Process::Signal(int signal) {
  if (!ended) kill(pid, signal);
}

bool Process::Catches(int signal) const {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long caught = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "SigCgt: %llx", &caught) == 1) break;
  }
  std::fclose(status);
  // Signal n is bit n - 1 of the mask: 4002 in hex has bits 1 and 14 set, which are SIGINT (2) and
  // SIGTERM (15).
  return (caught >> (signal - 1) & 1U) != 0;
}

std::string Process::Output() {
  char chunk[4096];
  ssize_t got = 0;
  // A file is read from its start each time; a pipe hands out each byte once.
  if (lseek(outputFd, 0, SEEK_SET) == 0) collected.clear();
  while ((got = read(outputFd, chunk, sizeof chunk)) > 0) {
    collected.append(chunk, static_cast<size_t>(got));
  }
  return collected;
}

Window FindWindow(::Display* display, const std::string& title, Milliseconds timeout,
                  Milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The body runs before the deadline is tested, so a zero timeout makes one full pass;
  // FindPresentingWindow depends on this.
  do {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (WindowProperty(display, children[i], "WM_NAME") == title &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
      }
      XFree(children);
    }
    if (found != 0) return found;
    std::this_thread::sleep_for(poll);
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

Window FindPresentingWindow(::Display* display, const std::string& title, Milliseconds timeout,
                            Milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // Looked up anew on each round, because the window found last time may have been replaced.
    const Window window = FindWindow(display, title, Milliseconds{0});
    if (window != 0 &&
        LatticeDifferences(ReadPixels(display, window, kLatticeWidth, kLatticeHeight), kWhiteRgb,
                           kBlackRgb)
            .empty()) {
      return window;
    }
    std::this_thread::sleep_for(poll);
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

std::string WindowProperty(::Display* display, Window window, const char* property) {
  const Atom atom = XInternAtom(display, property, False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::string value;
  // The length counts 32-bit units, so at most 4096 bytes are read. A missing property, a failed
  // request and a format other than 8 all give an empty string.
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format,
                         &items, &remaining, &data) == Success &&
      data != nullptr) {
    if (format == 8) value.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
  }
  return value;
}

std::vector<std::uint32_t> ReadPixels(::Display* display, Window window, int width, int height) {
  std::vector<std::uint32_t> pixels;
  // Fails with a null image if the window is not viewable or the rectangle reaches outside it.
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return pixels;
}

void SendCloseRequest(::Display* display, Window window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Xlib buffers requests; without the flush the message could wait here until some later call.
  XFlush(display);
}
