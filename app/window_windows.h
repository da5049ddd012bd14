#pragma once
#include <windows.h>

#include <optional>
#include <string_view>

#include "result.h"
#include "settings.h"

struct app;

// The mini bar's drag timer; ticks every 10 ms while the bar is dragged.
inline constexpr UINT_PTR dragTimerID = 7;

// Registers the window class, creates the main window, places it and shows it.
status createWindow(app& a);

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

// The monitor's work area; nothing for a null handle or when the monitor cannot be asked.
std::optional<Rect> monitorWorkArea(HMONITOR monitor);
// The window's DPI, or 96 when the system cannot tell.
int dpiForWindow(HWND hwnd);
// SetWindowPos with a rectangle.
BOOL setWindowPos(HWND hwnd, HWND insertAfter, const Rect& r, UINT flags);
// The window's rectangle (frame included); an empty rectangle when it cannot be read.
Rect windowRect(HWND hwnd);
// Asks the shell to open a document or link. Any failure is reported as access denied.
status shellOpen(std::string_view target);
