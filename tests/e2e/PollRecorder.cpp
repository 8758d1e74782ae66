// Preloaded into the real program by the end-to-end tests (LD_PRELOAD): every
// SDL_PollEvent goes on to SDL2 unchanged, and leaves one byte in the file
// that QUORVEL_POLL_LOG names: '1' when it took an event, '0' when the queue
// was empty. From it a test knows when the program has taken every event it
// was sent, without guessing how long that takes.

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using PollEventFunction = int (*)(SDL_Event*);

int OpenLog() {
  const char* path = std::getenv("QUORVEL_POLL_LOG");
  return path == nullptr ? -1 : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

extern "C" int SDL_PollEvent(SDL_Event* event) {
  static const auto real = reinterpret_cast<PollEventFunction>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
  static const int log = OpenLog();
  const int taken = real(event);
  if (log >= 0) {
    const char mark = taken != 0 ? '1' : '0';
    // A mark that is lost can only make a test wait in vain, never pass.
    [[maybe_unused]] const ssize_t written = write(log, &mark, 1);
  }
  return taken;
}
