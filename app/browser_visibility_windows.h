#pragma once
struct app;

// Brings the page runtime's visibility, bounds and, with `focus`, the keyboard focus in step
// with the main window.
void syncBrowserVisibility(app& a, bool focus);
