#include "SdlDouble.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// Distinct addresses to hand out as handles; they are never dereferenced.
char windowObject;
char rendererObject;
char textureObject;

struct Record {
  std::vector<std::string> calls;
  std::vector<SdlDouble::Upload> uploads;
  std::map<std::string, int> failures;
  std::deque<Uint32> events;
  std::string error;
  std::string videoDriver = "x11";
  SDL_EventFilter filter = nullptr;
};

// The last texture's size outlives a Reset, as the texture itself would.
int textureWidth = 0;
int textureHeight = 0;

Record& Current() {
  static Record* instance = new Record;  // never destroyed: exit handlers may still log
  return *instance;
}

// Sizes of the live arrays are kept all along, so that a release is logged with
// its size even when the array was taken before the last Reset. The log and
// this map allocate through operator new, never new[], so they log nothing.
bool recordArrays = false;
std::map<void*, std::size_t>* arraySizes = nullptr;
// The size of the next array that is refused, 0 for none.
std::size_t refusedArray = 0;

std::string Name(const void* handle) {
  if (handle == nullptr) return "null";
  if (handle == &windowObject) return "window";
  if (handle == &rendererObject) return "renderer";
  if (handle == &textureObject) return "texture";
  return "ptr";
}

std::string Rect(const SDL_Rect* rect) {
  if (rect == nullptr) return "null";
  std::ostringstream out;
  out << "{" << rect->x << "," << rect->y << "," << rect->w << "," << rect->h << "}";
  return out.str();
}

template <typename... Args>
void Log(const char* function, const Args&... args) {
  std::ostringstream line;
  line << function;
  ((line << ' ' << args), ...);
  Current().calls.push_back(line.str());
}

int Result(const char* function) {
  auto found = Current().failures.find(function);
  return found == Current().failures.end() ? 0 : found->second;
}

template <typename Handle>
Handle* Created(const char* function, char& object) {
  return Current().failures.count(function) != 0 ? nullptr : reinterpret_cast<Handle*>(&object);
}

void* AllocateArray(std::size_t size) {
  if (size != 0 && size == refusedArray) {
    refusedArray = 0;
    if (recordArrays) Current().calls.push_back("new[] " + std::to_string(size) + " refused");
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  if (arraySizes == nullptr) arraySizes = new std::map<void*, std::size_t>;
  (*arraySizes)[memory] = size;
  if (recordArrays) Current().calls.push_back("new[] " + std::to_string(size));
  return memory;
}

void ReleaseArray(void* memory) {
  if (memory == nullptr) return;
  if (arraySizes != nullptr) {
    auto found = arraySizes->find(memory);
    if (found != arraySizes->end()) {
      if (recordArrays) Current().calls.push_back("delete[] " + std::to_string(found->second));
      arraySizes->erase(found);
    }
  }
  std::free(memory);
}

}  // namespace

void* operator new[](std::size_t size) { return AllocateArray(size); }
// Replaced too, since a sanitizer's runtime brings its own nothrow form that
// would not come here.
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return AllocateArray(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete[](void* memory) noexcept { ReleaseArray(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { ReleaseArray(memory); }

namespace SdlDouble {

void Reset() {
  Current() = Record{};
  recordArrays = false;
  refusedArray = 0;
}

void LogArrays() { recordArrays = true; }

std::vector<std::string> Calls() { return Current().calls; }

const std::vector<Upload>& Uploads() { return Current().uploads; }

void Fail(const std::string& function, int result) {
  // A misspelt name would fail nothing, and the test would hang instead.
  static const std::set<std::string> kCanFail = {
      "SDL_Init",        "SDL_CreateWindow",  "SDL_CreateRenderer", "SDL_SetRenderDrawColor",
      "SDL_RenderClear", "SDL_CreateTexture", "SDL_UpdateTexture",  "SDL_RenderCopy"};
  if (kCanFail.count(function) == 0) {
    throw std::invalid_argument("the SDL2 stand-in cannot make '" + function + "' fail");
  }
  Current().failures[function] = result;
}
void SetError(const std::string& text) { Current().error = text; }
void SetVideoDriver(const std::string& name) { Current().videoDriver = name; }
void QueueEvent(Uint32 type) { Current().events.push_back(type); }
void FailArrayOf(std::size_t bytes) { refusedArray = bytes; }
SDL_EventFilter EventFilter() { return Current().filter; }

Uint32 PixelWord(const void* pixel) {
  const auto* bytes = static_cast<const unsigned char*>(pixel);
  return Uint32{bytes[0]} | Uint32{bytes[1]} << 8 | Uint32{bytes[2]} << 16 | Uint32{bytes[3]} << 24;
}

SDL_Window* Window() { return reinterpret_cast<SDL_Window*>(&windowObject); }
SDL_Renderer* Renderer() { return reinterpret_cast<SDL_Renderer*>(&rendererObject); }
SDL_Texture* Texture() { return reinterpret_cast<SDL_Texture*>(&textureObject); }

void Save(std::FILE* file) {
  const Record& s = Current();
  std::fprintf(file, "%zu %zu\n", s.calls.size(), s.uploads.size());
  for (const std::string& call : s.calls) std::fprintf(file, "%s\n", call.c_str());
  for (const Upload& upload : s.uploads) {
    std::fprintf(file, "%d %d %d %zu\n", upload.width, upload.height, upload.pitch,
                 upload.pixels.size());
    std::fwrite(upload.pixels.data(), sizeof(Uint32), upload.pixels.size(), file);
  }
  std::fflush(file);
}

void Load(std::FILE* file, std::vector<std::string>& calls, std::vector<Upload>& uploads) {
  std::size_t callCount = 0;
  std::size_t uploadCount = 0;
  if (std::fscanf(file, "%zu %zu", &callCount, &uploadCount) != 2) return;
  std::fgetc(file);
  char line[4096];
  for (std::size_t i = 0; i < callCount && std::fgets(line, sizeof line, file) != nullptr; ++i) {
    line[std::strcspn(line, "\n")] = '\0';
    calls.emplace_back(line);
  }
  for (std::size_t i = 0; i < uploadCount; ++i) {
    Upload upload;
    std::size_t size = 0;
    if (std::fscanf(file, "%d %d %d %zu", &upload.width, &upload.height, &upload.pitch, &size) !=
        4) {
      return;
    }
    std::fgetc(file);
    upload.pixels.resize(size);
    if (std::fread(upload.pixels.data(), sizeof(Uint32), size, file) != size) return;
    uploads.push_back(std::move(upload));
  }
}

}  // namespace SdlDouble

int SDL_Init(Uint32 flags) {
  Log("SDL_Init", flags);
  return Result("SDL_Init");
}

void SDL_Quit() { Log("SDL_Quit"); }

const char* SDL_GetCurrentVideoDriver() {
  Log("SDL_GetCurrentVideoDriver");
  return Current().videoDriver.c_str();
}

int SDL_SetError(SDL_PRINTF_FORMAT_STRING const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  Log("SDL_SetError", text);
  Current().error = text;
  return -1;
}

int SDL_Error(SDL_errorcode code) {
  Log("SDL_Error", static_cast<int>(code));
  Current().error = code == SDL_ENOMEM ? "Out of memory" : "Unknown SDL error";
  return -1;
}

const char* SDL_GetError() {
  Log("SDL_GetError");
  return Current().error.c_str();
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  Log("SDL_CreateWindow", title, x, y, w, h, flags);
  return Created<SDL_Window>("SDL_CreateWindow", windowObject);
}

void SDL_DestroyWindow(SDL_Window* window) { Log("SDL_DestroyWindow", Name(window)); }

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags) {
  Log("SDL_CreateRenderer", Name(window), index, flags);
  return Created<SDL_Renderer>("SDL_CreateRenderer", rendererObject);
}

void SDL_DestroyRenderer(SDL_Renderer* renderer) { Log("SDL_DestroyRenderer", Name(renderer)); }

void SDL_Delay(Uint32 ms) { Log("SDL_Delay", ms); }

int SDL_PollEvent(SDL_Event* event) {
  Log("SDL_PollEvent", Name(event));
  Uint32 type = 0;
  if (!Current().events.empty()) {
    type = Current().events.front();
    Current().events.pop_front();
  }
  std::memset(event, 0, sizeof *event);
  // A poll that finds nothing leaves a quit request behind, so that a caller
  // who reads the event without looking at the result quits when it must not.
  event->type = type == 0 ? Uint32{SDL_QUIT} : type;
  return type == 0 ? 0 : 1;
}

Uint8 SDL_EventState(Uint32 type, int state) {
  Log("SDL_EventState", type, state);
  return SDL_ENABLE;
}

void SDL_SetEventFilter(SDL_EventFilter filter, void* userdata) {
  Log("SDL_SetEventFilter", filter != nullptr ? "filter" : "null", Name(userdata));
  Current().filter = filter;
}

// Only the count that a filter asks for: how many events are queued.
int SDL_PeepEvents(SDL_Event* events, int numevents, SDL_eventaction action, Uint32 minType,
                   Uint32 maxType) {
  Log("SDL_PeepEvents", Name(events), numevents, static_cast<int>(action), minType, maxType);
  return static_cast<int>(Current().events.size());
}

int SDL_SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
  Log("SDL_SetRenderDrawColor", Name(renderer), int{r}, int{g}, int{b}, int{a});
  return Result("SDL_SetRenderDrawColor");
}

int SDL_RenderClear(SDL_Renderer* renderer) {
  Log("SDL_RenderClear", Name(renderer));
  return Result("SDL_RenderClear");
}

void SDL_RenderPresent(SDL_Renderer* renderer) { Log("SDL_RenderPresent", Name(renderer)); }

SDL_Texture* SDL_CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h) {
  Log("SDL_CreateTexture", Name(renderer), format, access, w, h);
  textureWidth = w;
  textureHeight = h;
  return Created<SDL_Texture>("SDL_CreateTexture", textureObject);
}

int SDL_UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels, int pitch) {
  Log("SDL_UpdateTexture", Name(texture), Rect(rect), Name(pixels), pitch);
  const int result = Result("SDL_UpdateTexture");
  if (result != 0 || pixels == nullptr) return result;
  // Copied row by row at the texture's size with the caller's pitch, as a
  // real texture takes it. A pitch wider than a row would read past the
  // caller's buffer, so such an upload keeps no pixels (its pitch is logged).
  // Each pixel is kept as its four bytes read lowest first, 0xAARRGGBB for
  // b, g, r, a, whatever the host's byte order.
  SdlDouble::Upload upload;
  upload.width = textureWidth;
  upload.height = textureHeight;
  upload.pitch = pitch;
  const auto* bytes = static_cast<const unsigned char*>(pixels);
  if (pitch <= 0 || pitch > upload.width * static_cast<int>(sizeof(Uint32))) upload.height = 0;
  upload.pixels.resize(static_cast<std::size_t>(upload.width) *
                       static_cast<std::size_t>(upload.height));
  std::size_t next = 0;
  for (std::ptrdiff_t y = 0; y < upload.height; ++y) {
    const unsigned char* row = bytes + y * pitch;
    for (std::ptrdiff_t x = 0; x < upload.width; ++x) {
      upload.pixels[next++] = SdlDouble::PixelWord(row + x * 4);
    }
  }
  Current().uploads.push_back(std::move(upload));
  return 0;
}

void SDL_DestroyTexture(SDL_Texture* texture) { Log("SDL_DestroyTexture", Name(texture)); }

int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* srcrect,
                   const SDL_Rect* dstrect) {
  Log("SDL_RenderCopy", Name(renderer), Name(texture), Rect(srcrect), Rect(dstrect));
  return Result("SDL_RenderCopy");
}
