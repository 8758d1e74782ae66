// Preloaded into the real program by the end-to-end tests (LD_PRELOAD): every
// SDL_PollEvent goes on to SDL2 unchanged, and leaves one byte in the file
// that QUORVEL_POLL_LOG names: '1' when it took an event, '0' when the queue
// was empty. From it a test knows when the program has taken every event it
// was sent, without guessing how long that takes.
//
// For the test of a full queue, QUORVEL_FLOOD_EVENTS=N has the first poll
// push N pointer motions and then a quit request before it goes on, and log
// 'Q' when SDL2 queued that request or 'L' when it was lost; and
// QUORVEL_NO_DELAY=1 makes every SDL_Delay return at once, so that a run of
// a thousand frames takes a moment instead of a minute.

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using PollEventFunction = int (*)(SDL_Event*);
using PushEventFunction = int (*)(SDL_Event*);
using DelayFunction = void (*)(Uint32);

int OpenLog() {
  const char* path = std::getenv("QUORVEL_POLL_LOG");
  return path == nullptr ? -1 : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// A mark that is lost can only make a test wait in vain, never pass.
void Mark(int log, char mark) {
  if (log >= 0) {
    [[maybe_unused]] const ssize_t written = write(log, &mark, 1);
  }
}

void Flood(int log) {
  const char* count = std::getenv("QUORVEL_FLOOD_EVENTS");
  if (count == nullptr) return;
  const auto push = reinterpret_cast<PushEventFunction>(dlsym(RTLD_NEXT, "SDL_PushEvent"));
  SDL_Event event{};
  for (long i = std::strtol(count, nullptr, 10); i > 0; --i) {
    event = SDL_Event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<Sint32>(i % 602);
    push(&event);
  }
  event = SDL_Event{};
  event.type = SDL_QUIT;
  Mark(log, push(&event) == 1 ? 'Q' : 'L');
}

}  // namespace

extern "C" int SDL_PollEvent(SDL_Event* event) {
  static const auto real = reinterpret_cast<PollEventFunction>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
  static const int log = OpenLog();
  static bool flooded = false;
  if (!flooded) {
    flooded = true;
    Flood(log);
  }
  const int taken = real(event);
  Mark(log, taken != 0 ? '1' : '0');
  return taken;
}

extern "C" void SDL_Delay(Uint32 ms) {
  static const auto real = reinterpret_cast<DelayFunction>(dlsym(RTLD_NEXT, "SDL_Delay"));
  static const bool skipped = std::getenv("QUORVEL_NO_DELAY") != nullptr;
  if (!skipped) real(ms);
}
