/* The web build's SDL2 keeps only what the page draws with: a clear and an
 * unscaled copy of a texture. Run under Node.js, on a software renderer over
 * a surface in the format of the page's framebuffer: the copy must give the
 * texture's pixels, and each drawing call that was cut out must fail with
 * SDL2's error, never draw nothing in silence. Prints one line a case and
 * ends with the number of cases that failed. */
#include <SDL.h>
#include <stdio.h>
#include <string.h>

enum { kSide = 8 };

static int failures = 0;

static void expect_failure(const char* what, int status) {
  const char* error = SDL_GetError();
  if (status == 0 || error[0] == '\0') {
    printf("FAIL %s: returned %d with no error, where it is cut out and must fail\n", what, status);
    failures++;
  } else {
    printf("ok   %s: fails with \"%s\"\n", what, error);
  }
  SDL_ClearError();
}

int main(void) {
  /* The emscripten framebuffer's format, and the program's texture format. */
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, kSide, kSide, 32, SDL_PIXELFORMAT_BGR888);
  SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : NULL;
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_BGRA32,
                                                      SDL_TEXTUREACCESS_STATIC, kSide, kSide)
                                  : NULL;
  Uint32 pixels[kSide * kSide];
  SDL_Rect small = {0, 0, kSide / 2, kSide / 2};
  SDL_Vertex triangle[3] = {{{0, 0}, {255, 255, 255, 255}, {0, 0}},
                            {{4, 0}, {255, 255, 255, 255}, {0, 0}},
                            {{0, 4}, {255, 255, 255, 255}, {0, 0}}};
  const SDL_BlendMode blend_modes[] = {SDL_BLENDMODE_BLEND, SDL_BLENDMODE_NONE};
  int i, mode;
  if (!texture) {
    printf("FAIL setting up a software renderer: %s\n", SDL_GetError());
    return 1;
  }
  /* Opaque white and black stripes, as the program paints its walls. */
  for (i = 0; i < kSide * kSide; i++) pixels[i] = (i / kSide) % 2 ? 0xffffffffu : 0xff000000u;
  /* Blended, as SDL2 makes a texture with alpha, and not, as SDL2 may copy
   * it: each takes its own blitter. */
  for (mode = 0; mode < 2; mode++) {
    int mismatches = 0;
    if (SDL_UpdateTexture(texture, NULL, pixels, kSide * 4) != 0 ||
        SDL_SetTextureBlendMode(texture, blend_modes[mode]) != 0 ||
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255) != 0 || SDL_RenderClear(renderer) != 0 ||
        SDL_RenderCopy(renderer, texture, NULL, NULL) != 0) {
      printf("FAIL the page's own clear and copy: %s\n", SDL_GetError());
      return 1;
    }
    SDL_RenderPresent(renderer);
    for (i = 0; i < kSide * kSide; i++) {
      const Uint32 got = ((const Uint32*)surface->pixels)[i] & 0x00ffffffu;
      if (got != (pixels[i] & 0x00ffffffu)) mismatches++;
    }
    if (mismatches) {
      printf("FAIL the unscaled copy, blend mode %d: %d of %d pixels are not the texture's\n",
             blend_modes[mode], mismatches, kSide * kSide);
      failures++;
    } else {
      printf("ok   the unscaled copy, blend mode %d: every pixel the texture's\n",
             blend_modes[mode]);
    }
  }
  SDL_ClearError();
  expect_failure("SDL_RenderDrawPoint", SDL_RenderDrawPoint(renderer, 1, 1));
  expect_failure("SDL_RenderDrawLine", SDL_RenderDrawLine(renderer, 0, 0, 7, 7));
  expect_failure("SDL_RenderFillRect", SDL_RenderFillRect(renderer, &small));
  expect_failure("SDL_RenderCopy, scaled", SDL_RenderCopy(renderer, texture, NULL, &small));
  expect_failure("SDL_RenderCopyEx, rotated",
                 SDL_RenderCopyEx(renderer, texture, NULL, NULL, 30.0, NULL, SDL_FLIP_NONE));
  expect_failure("SDL_RenderGeometry", SDL_RenderGeometry(renderer, NULL, triangle, 3, NULL, 0));
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
  return failures;
}
