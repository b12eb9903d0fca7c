// The window's pictures, read from the same XPM files the Qt window uses: the
// four 24 x 16 button pictures and the 32 x 32 icon.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/windows_api.h"

namespace vantorel::app {

enum class Picture { Write, Read, Reset, Exit, Icon };

// Pixels as 0xAARRGGBB, row by row from the top; alpha 0 where the picture is
// transparent (a button picture's bottom-left colour, the icon's "None").
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

PixelImage PictureImage(Picture picture);

// Draws `image` scaled to `target` (nearest pixel), its transparent pixels in
// `background`.
void DrawPicture(HDC dc, const PixelImage& image, const RECT& target, COLORREF background);

}  // namespace vantorel::app
