#pragma once
// The picture along the main dialog's left edge, drawn with one colour transparent.

#include <windows.h>

// Draws the bitmap at (x, y) of the target in its natural size; pixels of the key
// colour leave what is beneath them.
void DrawTransparentBitmap(HDC target, HBITMAP bitmap, int x, int y, COLORREF key);

// A new bitmap of the given height, drawn from the source with smoothing, its width in
// the source's proportion; nullptr when it cannot be made. The caller deletes it.
HBITMAP ScaledBitmap(HBITMAP source, int height);
