#ifndef QUORVEL_CSDL_H
#define QUORVEL_CSDL_H

#include <SDL.h>

// The program's only gateway to SDL2. Each operation forwards to the SDL2
// function of the same name with the same parameters. The checked ones never
// hand a failure back: they report it and end the process, so no caller ever
// tests a result.
class CSDL {
 public:
  // SDL2's queue holds 65 535 events and the program takes one a frame, so a
  // pointer moving over the window can fill it, and a close request that then
  // finds no room is lost. Once this many events are queued, SDL2 drops every
  // new one but the close request, which so waits at most this many frames:
  // 200 frames, about 10 s. Every event but the close is dropped anyway, so
  // the mark changes nothing a user sees but that wait.
  static constexpr int kQueuedEventsKept = 200;

  void Init(Uint32 flags);
  SDL_Window* CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags);
  void DestroyWindow(SDL_Window* window);
  SDL_Renderer* CreateRenderer(SDL_Window* window, int index, Uint32 flags);
  void DestroyRenderer(SDL_Renderer* renderer);
  void Quit();
  void Delay(Uint32 ms);
  int PollEvent(SDL_Event* event);
  void SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
  void RenderClear(SDL_Renderer* renderer);
  void RenderPresent(SDL_Renderer* renderer);
  SDL_Texture* CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h);
  void UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels, int pitch);
  void DestroyTexture(SDL_Texture* texture);
  void RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* srcrect,
                  const SDL_Rect* dstrect);

  // For memory the program takes itself: reports SDL2's own out-of-memory
  // text under the label of the operation that needed it, and ends the
  // process as a failed checked call does.
  [[noreturn]] void OutOfMemory(const char* label);

 private:
  [[noreturn]] void Error(const char* label);
};

extern CSDL sdl;

#endif
