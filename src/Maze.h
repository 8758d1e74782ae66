#ifndef QUORVEL_MAZE_H
#define QUORVEL_MAZE_H

#include "CColor.h"

// The lattice's geometry, in one place for the program and for everything
// that measures or checks its picture.
constexpr int kColumns = 30;
constexpr int kRows = 20;
constexpr int kCellSize = 20;
constexpr int kWallThickness = 2;
// The walls on the right and bottom edges lie one wall thickness past the
// last cell, so the window is that much larger than the cells alone.
constexpr int kMazeWidth = kColumns * kCellSize + kWallThickness;
constexpr int kMazeHeight = kRows * kCellSize + kWallThickness;

// Paints one wall segment of cell (col, row) into the screen's buffer: its top
// wall when horizontal, its left wall otherwise. Column kColumns carries the
// right border and row kRows the bottom border. Defined in main.cpp.
void DrawWall(int col, int row, bool horizontal, CColor color);

#endif
