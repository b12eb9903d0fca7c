#include "app/win32/pictures.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "app/pictures/exit.xpm"
#include "app/pictures/icon.xpm"
#include "app/pictures/read.xpm"
#include "app/pictures/reset.xpm"
#include "app/pictures/write.xpm"

namespace vantorel::app {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

// "c #RRGGBB" or "c None" after the pixel's characters.
std::uint32_t ColourOf(std::string_view definition) {
    const std::size_t hash = definition.find('#');
    if (hash == std::string_view::npos) {
        return 0;  // None: transparent
    }
    const std::string digits(definition.substr(hash + 1, 6));
    return kOpaque | static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

PixelImage Parse(std::span<const char* const> xpm, bool bottomLeftIsTransparent) {
    int width = 0, height = 0, colours = 0, perPixel = 0;
    std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel);
    std::map<std::string, std::uint32_t> palette;
    for (int i = 1; i <= colours; ++i) {
        const std::string_view line(xpm[static_cast<std::size_t>(i)]);
        const std::size_t key = static_cast<std::size_t>(perPixel);
        palette[std::string(line.substr(0, key))] = ColourOf(line.substr(key));
    }
    PixelImage image{width, height, {}};
    image.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::string_view row(xpm[static_cast<std::size_t>(1 + colours + y)]);
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(x * perPixel);
            image.pixels.push_back(palette[std::string(row.substr(at, perPixel))]);
        }
    }
    if (bottomLeftIsTransparent) {
        const std::uint32_t key = image.At(0, height - 1);
        for (std::uint32_t& pixel : image.pixels) {
            if (pixel == key) {
                pixel = 0;
            }
        }
    }
    return image;
}

}  // namespace

PixelImage PictureImage(Picture picture) {
    switch (picture) {
        case Picture::Write:
            return Parse(write_xpm, true);
        case Picture::Read:
            return Parse(read_xpm, true);
        case Picture::Reset:
            return Parse(reset_xpm, true);
        case Picture::Exit:
            return Parse(exit_xpm, true);
        case Picture::Icon:
            return Parse(icon_xpm, false);
    }
    return {};
}

void DrawPicture(HDC dc, const PixelImage& image, const RECT& target, COLORREF background) {
    const std::uint32_t fill = (static_cast<std::uint32_t>(GetRValue(background)) << 16) |
                               (static_cast<std::uint32_t>(GetGValue(background)) << 8) |
                               GetBValue(background);
    std::vector<std::uint32_t> bgra;
    bgra.reserve(image.pixels.size());
    for (std::uint32_t pixel : image.pixels) {
        bgra.push_back((pixel & kOpaque) != 0 ? (pixel & 0x00FFFFFFu) : fill);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, target.left, target.top, target.right - target.left,
                  target.bottom - target.top, 0, 0, image.width, image.height, bgra.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace vantorel::app
