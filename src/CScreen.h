#ifndef QUORVEL_CSCREEN_H
#define QUORVEL_CSCREEN_H

#include <SDL.h>

#include "CColor.h"

// Owns SDL2's video subsystem, the window, its renderer and, once CreateBuffer
// has run, a pixel buffer in main memory with a texture of the same layout.
// Without a buffer the screen works directly on the renderer's target.
// Resources are taken and released only by Init, CreateBuffer and Destroy.
class CScreen {
 public:
  constexpr CScreen() = default;

  void Init(const char* title, int w, int h);
  void CreateBuffer();
  void Destroy();

  void Clear(CColor color);
  void Present();

  // These three trust the caller to stay inside the buffer: they sit in the
  // innermost drawing loops, where a test per pixel would be paid every time.
  int Index(int x, int y) const { return x + y * width; }
  void SetPixel(int x, int y, CColor color) { pixels[Index(x, y)] = color; }
  CColor GetPixel(int x, int y) const { return pixels[Index(x, y)]; }

 private:
  int width = 0;
  int height = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  CColor* pixels = nullptr;  // null until CreateBuffer: the screen is in direct mode
};

extern CScreen screen;

#endif
