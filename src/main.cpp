#include <SDL.h>

#include "CColor.h"
#include "CInput.h"
#include "CScreen.h"
#include "Maze.h"

namespace {
constexpr const char* kTitle = "Quorvel";
constexpr Uint32 kFrameDelayMs = 50;
constexpr CColor kBackground(0, 0, 0, 255);
constexpr CColor kWallColor(255, 255, 255, 255);
}  // namespace

// Vertical segments run a wall thickness past their cell, through the band of
// the wall below; otherwise the bottom-right corner of the maze would stay
// open. Rows outside, columns inside: pixels are written in buffer order.
void DrawWall(int col, int row, bool horizontal, CColor color) {
  const int x0 = col * kCellSize;
  const int y0 = row * kCellSize;
  const int w = horizontal ? kCellSize : kWallThickness;
  const int h = horizontal ? kWallThickness : kCellSize + kWallThickness;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) screen.SetPixel(x, y, color);
  }
}

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;

  screen.Init(kTitle, kMazeWidth, kMazeHeight);
  screen.CreateBuffer();
  screen.Clear(kBackground);

  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      DrawWall(col, row, false, kWallColor);
      DrawWall(col, row, true, kWallColor);
    }
  }
  for (int row = 0; row < kRows; ++row) DrawWall(kColumns, row, false, kWallColor);
  for (int col = 0; col < kColumns; ++col) DrawWall(col, kRows, true, kWallColor);

  while (!input.QuitRequested()) {
    input.Poll();
    screen.Present();
    input.Delay(kFrameDelayMs);
  }

  screen.Destroy();
  return 0;
}
