#include "CScreen.h"

#include <cstring>
#include <new>

#include "CSDL.h"

CScreen screen;

namespace {
constexpr int kBytesPerPixel = static_cast<int>(sizeof(CColor));
}

void CScreen::Init(const char* title, int w, int h) {
  sdl.Init(SDL_INIT_VIDEO);
  width = w;
  height = h;
  window = sdl.CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                            SDL_WINDOW_SHOWN);
  // No vsync: the frame loop paces itself with its own delay.
  renderer = sdl.CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
}

void CScreen::CreateBuffer() {
  // The texture comes first, so that a renderer that cannot make one fails
  // before any memory is taken for the buffer.
  // BGRA32 names the bytes b, g, r, a in memory, a CColor's own order, on any
  // host: the packed ARGB8888 on little-endian ones, BGRA8888 on big-endian.
  texture =
      sdl.CreateTexture(renderer, SDL_PIXELFORMAT_BGRA32, SDL_TEXTUREACCESS_STATIC, width, height);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // A buffer that cannot be had is a failure like any other: one line and
  // status 1, with nothing released, not an exception that aborts the process.
  pixels = new (std::nothrow) CColor[count];
  if (pixels == nullptr) sdl.OutOfMemory("CScreen::CreateBuffer");
  // Every byte zero, alpha included: the buffer starts transparent, not as the
  // default opaque black of a CColor.
  std::memset(static_cast<void*>(pixels), 0, count * sizeof(CColor));
}

void CScreen::Destroy() {
  if (pixels != nullptr) {
    delete[] pixels;
    sdl.DestroyTexture(texture);
  }
  sdl.DestroyRenderer(renderer);
  sdl.DestroyWindow(window);
  sdl.Quit();
  // Nothing may use the released handles, so they are forgotten here.
  pixels = nullptr;
  texture = nullptr;
  renderer = nullptr;
  window = nullptr;
}

void CScreen::Clear(CColor color) {
  if (pixels == nullptr) {
    sdl.SetRenderDrawColor(renderer, color.r, color.g, color.b, color.a);
    sdl.RenderClear(renderer);
    return;
  }
  const int count = width * height;
  for (int i = 0; i < count; ++i) pixels[i] = color;
}

void CScreen::Present() {
  if (pixels != nullptr) {
    sdl.UpdateTexture(texture, nullptr, pixels, width * kBytesPerPixel);
    sdl.RenderCopy(renderer, texture, nullptr, nullptr);
  }
  sdl.RenderPresent(renderer);
}
