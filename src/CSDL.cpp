#include "CSDL.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#define QUORVEL_POSIX_DESCRIPTORS 1
// A desktop of X11 or Wayland, where the window's class ties it to its menu
// entry.
#define QUORVEL_DESKTOP_CLASS 1
#endif

CSDL sdl;

namespace {
#ifdef QUORVEL_DESKTOP_CLASS
// The menu entry's name, its file org.quorvel.Quorvel.desktop without the
// suffix: the window's class, by which desktops find the running window's
// entry and icon.
constexpr const char* kAppId = "org.quorvel.Quorvel";
// The variables that name it: SDL2's for X11 and for Wayland, and SDL3's.
constexpr const char* kX11Class = "SDL_VIDEO_X11_WMCLASS";
constexpr const char* kWaylandClass = "SDL_VIDEO_WAYLAND_WMCLASS";
constexpr const char* kSdl3AppId = "SDL_APP_ID";
#endif

// Video drivers that show nothing. SDL2 before SDL3 falls back to them when
// no display can be reached, and the program would then run unseen until it
// is killed; SDL3 leaves them out unless they are asked for, with this text.
constexpr const char* kUnseenDrivers[] = {"offscreen", "dummy"};
constexpr const char* kNoDisplay = "No available video device";

bool ShowsNothing(const char* driver) {
  return driver != nullptr &&
         std::any_of(std::begin(kUnseenDrivers), std::end(kUnseenDrivers),
                     [driver](const char* unseen) { return std::strcmp(driver, unseen) == 0; });
}

// Only the user names a driver, through SDL2's own variable; empty is unset.
bool DriverAskedFor() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return asked != nullptr && asked[0] != '\0';
}

// SDL2's poll sentinel (SDL_POLLSENTINEL in the releases that have one). While
// it waits in the queue, SDL_PollEvent reads nothing new from the display, so
// behind a flood a close request or a signal would stay unread for as many
// frames as the queue is deep, and the display's events would pile up in
// Xlib's own queue, which no filter bounds. Turned off, every poll reads the
// display, and what is past the mark is dropped as it arrives. SDL3 under
// sdl2-compat queues it without asking the filter, so it is turned off at
// its source rather than filtered.
constexpr Uint32 kPollSentinel = 0x7F00;

// Asked by SDL2 of every event before it is queued. The close request always
// gets in; the events that the program drops anyway stay out while the queue
// is at the mark, so that it never fills.
int KeepRoomForQuit(void* /*userdata*/, SDL_Event* event) {
  if (event->type == SDL_QUIT) return 1;
  const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  return queued < CSDL::kQueuedEventsKept ? 1 : 0;
}

// A process started with standard input, output or error closed would hand
// that number to the first file or socket SDL2 opens (the X connection), and
// the error line would be written into it. /dev/null keeps each place.
void OpenStandardDescriptors() {
#ifdef QUORVEL_POSIX_DESCRIPTORS
  // Lowest first: open() takes the lowest free number, which is then this one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
  }
#endif
}

// Desktops tie a running window to its menu entry by the window's class:
// xdg-shell asks that a Wayland window's app_id be the entry's name, and
// wlroots compositors, KWin and docks go by it alone; X11 window managers read
// WM_CLASS, GNOME beside the entry's StartupWMClass. SDL2 names the class
// after the program's file unless its own variables name one, and reads them
// from the environment itself, not as hints, once, as SDL_Init starts its
// video: so they are set here, in the environment, before it. SDL3 under
// sdl2-compat reads the same two before its own. Each SDL ranks the three its
// own way (sdl2-compat lets the X11 one name the Wayland window too), so what
// the user set stays as it is, and the first name the user gave, or else the
// entry's, fills the unset.
void NameTheWindowsClass() {
#ifdef QUORVEL_DESKTOP_CLASS
  const char* chosen = kAppId;
  for (const char* variable : {kX11Class, kWaylandClass, kSdl3AppId}) {
    const char* given = std::getenv(variable);
    if (given != nullptr) {
      chosen = given;
      break;
    }
  }
  setenv(kX11Class, chosen, 0);
  setenv(kWaylandClass, chosen, 0);
#endif
}
}  // namespace

void CSDL::Init(Uint32 flags) {
  OpenStandardDescriptors();
  NameTheWindowsClass();
  // SDL2 documents failure as negative, but any nonzero result means the
  // subsystem is not usable, so nothing nonzero is taken as success.
  if (SDL_Init(flags) != 0) Error("CSDL::Init");
  // A window nobody can see is no success: it fails as SDL3 fails there,
  // and, as on any failure, nothing is released.
  if (ShowsNothing(SDL_GetCurrentVideoDriver()) && !DriverAskedFor()) {
    SDL_SetError("%s", kNoDisplay);
    Error("CSDL::Init");
  }
  SDL_EventState(kPollSentinel, SDL_DISABLE);
  SDL_SetEventFilter(KeepRoomForQuit, nullptr);
}

SDL_Window* CSDL::CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  SDL_Window* window = SDL_CreateWindow(title, x, y, w, h, flags);
  if (window == nullptr) Error("CSDL::CreateWindow");
  return window;
}

void CSDL::DestroyWindow(SDL_Window* window) { SDL_DestroyWindow(window); }

SDL_Renderer* CSDL::CreateRenderer(SDL_Window* window, int index, Uint32 flags) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, index, flags);
  if (renderer == nullptr) Error("CSDL::CreateRenderer");
  return renderer;
}

void CSDL::DestroyRenderer(SDL_Renderer* renderer) { SDL_DestroyRenderer(renderer); }

void CSDL::Quit() { SDL_Quit(); }

void CSDL::Delay(Uint32 ms) { SDL_Delay(ms); }

int CSDL::PollEvent(SDL_Event* event) { return SDL_PollEvent(event); }

void CSDL::SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
  if (SDL_SetRenderDrawColor(renderer, r, g, b, a) != 0) Error("CSDL::SetRenderDrawColor");
}

void CSDL::RenderClear(SDL_Renderer* renderer) {
  if (SDL_RenderClear(renderer) != 0) Error("CSDL::RenderClear");
}

void CSDL::RenderPresent(SDL_Renderer* renderer) { SDL_RenderPresent(renderer); }

SDL_Texture* CSDL::CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h) {
  SDL_Texture* texture = SDL_CreateTexture(renderer, format, access, w, h);
  if (texture == nullptr) Error("CSDL::CreateTexture");
  return texture;
}

void CSDL::UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels,
                         int pitch) {
  if (SDL_UpdateTexture(texture, rect, pixels, pitch) != 0) Error("CSDL::UpdateTexture");
}

void CSDL::DestroyTexture(SDL_Texture* texture) { SDL_DestroyTexture(texture); }

void CSDL::RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* srcrect,
                      const SDL_Rect* dstrect) {
  if (SDL_RenderCopy(renderer, texture, srcrect, dstrect) != 0) Error("CSDL::RenderCopy");
}

void CSDL::OutOfMemory(const char* label) {
  SDL_OutOfMemory();
  Error(label);
}

void CSDL::Error(const char* label) {
  // The error text is read before anything else can touch SDL2, so it is the
  // failed call's own.
  const char* reason = SDL_GetError();
  std::printf("Error in %s : %s\n", label, reason);
  // A plain exit, not _exit: stdout must be flushed so the line reaches a
  // pipe or file. Nothing is released; the system reclaims it all.
  std::exit(1);
}
