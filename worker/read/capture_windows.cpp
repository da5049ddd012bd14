#include "capture_windows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// PW_RENDERFULLCONTENT: windows drawn by the compositor paint too.
constexpr UINT printFullContent = 0x2;

// A window that paints nothing into another device context leaves the bitmap one colour.
bool allOneColour(const std::uint8_t* bgra, std::size_t size) {
    for (std::size_t i = 4; i + 4 <= size; i += 4)
        if (std::memcmp(bgra, bgra + i, 3) != 0) return false;
    return true;
}

// A 32-bit top-down bitmap selected into a memory device context.
class bitmapSurface {
public:
    bitmapSurface(int width, int height) : dc_(CreateCompatibleDC(nullptr)) {
        if (!dc_) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (bitmap_ && bits_) previous_ = SelectObject(dc_, bitmap_);
        size_ = std::size_t(width) * std::size_t(height) * 4;
    }
    ~bitmapSurface() {
        if (previous_) SelectObject(dc_, previous_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    bitmapSurface(const bitmapSurface&) = delete;
    bitmapSurface& operator=(const bitmapSurface&) = delete;

    explicit operator bool() const { return previous_ != nullptr; }
    HDC dc() const { return dc_; }
    // The bitmap's pixels as an RGB image: the one copy of the frame that outlives it.
    std::optional<rgbImage> image(int width, int height) const {
        GdiFlush();
        if (allOneColour(static_cast<const std::uint8_t*>(bits_), size_)) return std::nullopt;
        rgbImage out = blankImage(width, height, 0);
        copyRows(out, 0);
        return out;
    }
    // The bitmap's rows into `out` from row `first` on, as many as fit.
    void copyRows(rgbImage& out, int first) const {
        GdiFlush();
        const auto* from = static_cast<const std::uint8_t*>(bits_);
        std::size_t offset = std::size_t(first) * std::size_t(out.width) * 3;
        std::size_t bytes = std::min(size_, (out.pixels.size() - offset) / 3 * 4);
        std::uint8_t* to = out.pixels.data() + offset;
        for (std::size_t i = 0; i < bytes; i += 4, to += 3) {
            to[0] = from[i + 2];
            to[1] = from[i + 1];
            to[2] = from[i];
        }
    }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
    std::size_t size_ = 0;
};


struct paintJob {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<rgbImage> image;  // none when the window did not paint, or painted one colour
};

// Set while a paint's thread runs, including one whose program has not answered yet: no
// second paint is asked of a program that hangs.
std::atomic<bool> paintOutstanding{false};

// The window paints its client area into a bitmap, on a thread of its own that the caller
// waits for at most `limit`.
std::optional<rgbImage> paintedByWindow(HWND window, int width, int height, std::chrono::milliseconds limit) {
    bool idle = false;
    if (!paintOutstanding.compare_exchange_strong(idle, true)) return std::nullopt;
    auto job = std::make_shared<paintJob>();
    try {
        std::thread([job, window, width, height] {
            std::optional<rgbImage> image;
            {
                bitmapSurface surface(width, height);
                if (surface && PrintWindow(window, surface.dc(), PW_CLIENTONLY | printFullContent))
                    image = surface.image(width, height);
            }
            {
                std::lock_guard lock(job->mutex);
                job->image = std::move(image);
                job->done = true;
            }
            job->finished.notify_all();
            paintOutstanding = false;
        }).detach();
    } catch (const std::system_error&) {
        paintOutstanding = false;
        return std::nullopt;
    }
    std::unique_lock lock(job->mutex);
    if (!job->finished.wait_for(lock, limit, [&] { return job->done; }) || !job->image) return std::nullopt;
    return std::move(job->image);
}

// The screen's pixels under the client area, a band of rows at a time so that the only
// full-size copy is the image.
std::optional<rgbImage> copiedFromScreen(POINT origin, int width, int height) {
    constexpr int bandRows = 256;
    HDC screen = GetDC(nullptr);
    if (!screen) return std::nullopt;
    std::optional<rgbImage> image = blankImage(width, height, 0);
    {
        bitmapSurface band(width, std::min(height, bandRows));
        for (int y = 0; image && y < height; y += bandRows) {
            int rows = std::min(bandRows, height - y);
            if (band && BitBlt(band.dc(), 0, 0, width, rows, screen, origin.x, origin.y + y, SRCCOPY | CAPTUREBLT))
                band.copyRows(*image, y);
            else
                image.reset();
        }
    }
    ReleaseDC(nullptr, screen);
    return image;
}

// The width and the height of the largest monitor (each its own largest): no chart shows
// more of itself at once, and a frame beyond it would cost memory for what nobody sees.
SIZE largestMonitor() {
    SIZE largest{0, 0};
    EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR, HDC, RECT* r, LPARAM data) -> BOOL {
        auto* most = reinterpret_cast<SIZE*>(data);
        most->cx = std::max(most->cx, r->right - r->left);
        most->cy = std::max(most->cy, r->bottom - r->top);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&largest));
    if (largest.cx <= 0 || largest.cy <= 0) largest = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return largest;
}

// The parts of the client area that visible windows above the chart hide on the screen.
std::vector<Rect> hiddenByWindowsAbove(HWND chart, const RECT& client) {
    std::vector<Rect> hidden;
    int seen = 0;
    for (HWND w = GetWindow(chart, GW_HWNDPREV); w && seen < 1024; w = GetWindow(w, GW_HWNDPREV), ++seen) {
        RECT r{}, part{};
        if (!IsWindowVisible(w) || IsIconic(w) || !GetWindowRect(w, &r) || !IntersectRect(&part, &r, &client)) continue;
        hidden.push_back({part.left, part.top, part.right, part.bottom});
    }
    return hidden;
}

// A window that painted nothing into the bitmap (under Wine no window of another program
// does) is copied from the screen at once for a while, instead of being asked to paint
// first at every capture; now and then it is asked again.
class blankPainters {
public:
    bool worthAsking(HWND window) {
        std::lock_guard lock(mutex_);
        if (window != window_) return true;
        if (++skipped_ < askAgainEvery) return false;
        skipped_ = 0;
        return true;
    }
    void painted(HWND window, bool anything) {
        std::lock_guard lock(mutex_);
        if (anything) {
            if (window == window_) window_ = nullptr;
        } else if (window != window_) {
            window_ = window;
            skipped_ = 0;
        }
    }

private:
    static constexpr int askAgainEvery = 20;
    std::mutex mutex_;
    HWND window_ = nullptr;
    int skipped_ = 0;
};

blankPainters blankWindows;

}  // namespace

result<ocrFrame> captureClientArea(HWND window, std::chrono::milliseconds paintLimit) {
    RECT client{};
    if (!IsWindow(window) || !GetClientRect(window, &client)) return fail("window gone");
    POINT origin{0, 0};
    if (!ClientToScreen(window, &origin)) return fail("window gone");
    int width = client.right - client.left, height = client.bottom - client.top;
    if (width < 1 || height < 1) return fail("client area is empty");
    if (width > maxFrameSide || height > maxFrameSide) return fail("client area too large to capture");
    SIZE monitor = largestMonitor();
    if (width > monitor.cx || height > monitor.cy) return fail("client area larger than the largest monitor");
    if (std::int64_t(width) * height > maxFramePixels) return fail("client area has more pixels than a frame may");

    ocrFrame frame;
    frame.screenX = origin.x;
    frame.screenY = origin.y;
    std::optional<rgbImage> image;
    if (blankWindows.worthAsking(window)) {
        image = paintedByWindow(window, width, height, paintLimit);
        blankWindows.painted(window, image.has_value());
    }
    if (!image) {
        image = copiedFromScreen(origin, width, height);
        if (!image) return fail("neither the window nor the screen could be captured");
        RECT onScreen{origin.x, origin.y, origin.x + width, origin.y + height};
        frame.covered = hiddenByWindowsAbove(window, onScreen);
    }
    frame.image = std::move(*image);
    return frame;
}
