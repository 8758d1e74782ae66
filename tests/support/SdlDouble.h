#ifndef QUORVEL_TESTS_SDLDOUBLE_H
#define QUORVEL_TESTS_SDLDOUBLE_H

#include <SDL.h>

#include <cstddef>
#include <string>
#include <vector>

// A recording stand-in for the SDL2 functions that the program calls, linked
// into the unit tests in place of the real library. Every call is logged as
// one line of text ("SDL_CreateTexture renderer 372645892 0 602 402"), with
// the handles it hands out written as "window", "renderer" and "texture".
// When a test asks for it, array allocations and releases are logged too
// ("new[] 968016", "delete[] 968016"), so that the order in which the screen
// takes and gives back its buffer shows beside its SDL2 calls.
namespace SdlDouble {

struct Upload {
  int width = 0;
  int height = 0;
  int pitch = 0;
  std::vector<Uint32> pixels;  // PixelWord of each pixel, at the time of the call
};

// Forgets every call, result, event and upload; the error text becomes empty
// and array allocations are no longer logged.
void Reset();
// Logs array allocations and releases from now until the next Reset.
void LogArrays();

std::vector<std::string> Calls();
const std::vector<Upload>& Uploads();

// The next calls of the function return this result instead of success: an
// int for the int functions, any value for the creating functions, which then
// return null. Throws std::invalid_argument for a function the program cannot
// see fail.
void Fail(const std::string& function, int result = -1);
void SetError(const std::string& text);
// The driver SDL_GetCurrentVideoDriver names from now on ("x11" after Reset).
void SetVideoDriver(const std::string& name);
// The next array allocation of this many bytes fails, as when memory has run
// out: new[] throws std::bad_alloc, and the nothrow form returns null.
void FailArrayOf(std::size_t bytes);
// The filter SDL_SetEventFilter was last given, or null.
SDL_EventFilter EventFilter();
// Queues an event of this type for SDL_PollEvent; type 0 queues a poll that
// finds nothing pending. SDL_PeepEvents counts what is queued. With the queue empty, every poll
// finds nothing, and leaves an SDL_QUIT event in the caller's event, which it must not read.
void QueueEvent(Uint32 type);

// A pixel's four bytes read lowest address first, as the little-endian word
// 0xAARRGGBB that b, g, r, a make, on any host.
Uint32 PixelWord(const void* pixel);

SDL_Window* Window();
SDL_Renderer* Renderer();
SDL_Texture* Texture();

// Writes the log and the uploads to a file, and reads them back: the way a
// forked test process hands its record to the test.
void Save(std::FILE* file);
void Load(std::FILE* file, std::vector<std::string>& calls, std::vector<Upload>& uploads);

}  // namespace SdlDouble

#endif
