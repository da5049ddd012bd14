#include "capture_windows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

struct dcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct bitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct screenDc {
    HDC dc = GetDC(nullptr);
    ~screenDc() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

// PW_RENDERFULLCONTENT: windows drawn by the compositor paint too.
constexpr UINT printFullContent = 0x2;

bool allOneColour(const std::uint8_t* bgra, std::size_t pixels) {
    for (std::size_t i = 1; i < pixels; ++i)
        if (std::memcmp(bgra, bgra + i * 4, 3) != 0) return false;
    return true;
}

}  // namespace

result<ocrFrame> captureClientArea(HWND window) {
    RECT client{};
    if (!IsWindow(window) || !GetClientRect(window, &client)) return fail("window gone");
    POINT origin{0, 0};
    if (!ClientToScreen(window, &origin)) return fail("window gone");
    int width = client.right - client.left, height = client.bottom - client.top;
    if (width < 1 || height < 1) return fail("client area is empty");
    if (width > maxFrameSide || height > maxFrameSide) return fail("client area too large to capture");

    screenDc screen;
    if (!screen.dc) return fail("no screen device context");
    std::unique_ptr<std::remove_pointer_t<HDC>, dcDeleter> memory(CreateCompatibleDC(screen.dc));
    if (!memory) return fail("no memory device context");
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    std::unique_ptr<std::remove_pointer_t<HBITMAP>, bitmapDeleter> bitmap(
        CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return fail("no bitmap for the capture");
    HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());

    std::size_t pixels = std::size_t(width) * height;
    auto* bgra = static_cast<std::uint8_t*>(bits);
    std::fill_n(bgra, pixels * 4, std::uint8_t(0));
    bool painted = PrintWindow(window, memory.get(), PW_CLIENTONLY | printFullContent) != FALSE;
    GdiFlush();
    // A window that paints nothing into another device context leaves the bitmap blank.
    if (!painted || allOneColour(bgra, pixels)) {
        if (!BitBlt(memory.get(), 0, 0, width, height, screen.dc, origin.x, origin.y, SRCCOPY | CAPTUREBLT)) {
            SelectObject(memory.get(), previous);
            return fail("neither the window nor the screen could be captured");
        }
        GdiFlush();
    }
    SelectObject(memory.get(), previous);

    ocrFrame frame;
    frame.image = blankImage(width, height, 0);
    frame.screenX = origin.x;
    frame.screenY = origin.y;
    for (std::size_t i = 0; i < pixels; ++i) {
        frame.image.pixels[i * 3] = bgra[i * 4 + 2];
        frame.image.pixels[i * 3 + 1] = bgra[i * 4 + 1];
        frame.image.pixels[i * 3 + 2] = bgra[i * 4];
    }
    return frame;
}
