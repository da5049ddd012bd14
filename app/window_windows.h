#pragma once
#include <windows.h>

#include "result.h"

struct app;

// Registers the window class, creates the main window and shows it.
status createWindow(app& a);

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
