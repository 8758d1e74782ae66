// The yardstick for the running program: the same SDL2 calls, with the same
// arguments, in the same order, at the same size and pace, with nothing of
// the program's own around them. Its buffer holds the same picture in the
// same bytes (blue, green, red, alpha), so that its first frame can be seen
// just as the program's is.

#include <SDL.h>

#include <vector>

#include "picture/Lattice.h"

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
                             ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGRA32,
                                                 SDL_TEXTUREACCESS_STATIC, kWidth, kHeight)
                             : nullptr;
  if (texture == nullptr) return 1;
  std::vector<Uint8> pixels(kLatticePixels * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Uint8 level = IsWallPixel(x, y) ? 255 : 0;
      Uint8* pixel = &pixels[LatticeIndex(x, y) * 4];
      pixel[0] = level;
      pixel[1] = level;
      pixel[2] = level;
      pixel[3] = 255;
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
