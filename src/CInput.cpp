/*
 * Takes events one at a time through sdl and latches a quit request.
 */
#include "CInput.h"

#include "CSDL.h"

CInput input;

void CInput::Poll() {
  SDL_Event event;
  if (sdl.PollEvent(&event) != 0 && event.type == SDL_QUIT) quit = true;
}

void CInput::Delay(Uint32 ms) { sdl.Delay(ms); }
