// The yardstick for the running program: the same SDL2 calls in the same
// order, at the same size and pace, with nothing of the program's own around
// them. Its buffer holds the same picture, so that its first frame can be
// seen just as the program's is.

#include <SDL.h>

#include <vector>

#include "support/Lattice.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  constexpr int kWidth = kMazeWidth;
  constexpr int kHeight = kMazeHeight;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("Quorvel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        kWidth, kHeight, SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer =
      window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  SDL_Texture* texture = renderer != nullptr
                             ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                 SDL_TEXTUREACCESS_STATIC, kWidth, kHeight)
                             : nullptr;
  if (texture == nullptr) return 1;
  std::vector<Uint32> pixels(kLatticePixels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      pixels[LatticeIndex(x, y)] = IsWallPixel(x, y) ? 0xFFFFFFFF : 0xFF000000;
    }
  }

  bool quit = false;
  while (!quit) {
    SDL_Event event;
    if (SDL_PollEvent(&event) != 0 && event.type == SDL_QUIT) quit = true;
    SDL_UpdateTexture(texture, nullptr, pixels.data(), kWidth * 4);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    SDL_Delay(50);
  }

  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
