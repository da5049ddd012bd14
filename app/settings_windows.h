#pragma once
// Placement of the full panel and its topmost state, on the main window.
#include <windows.h>

#include "settings.h"

struct app;

// Where the full panel opens: the stored bounds when still on a monitor, else docked.
Rect initialBounds(app& a);
// The given bounds when enough of them lies on a monitor, else the docked default.
Rect restoredFullBounds(app& a, const Rect& r);
// The default full panel docked to the primary monitor's work area.
Rect dockedBounds(app& a);
// Moves a full panel that lies partly off its monitor back inside.
void recoverFullPlacement(app& a);
// Shrinks a full panel that has become larger than its monitor.
void fitOversizedPanel(app& a, HWND hwnd);
void applyTopmost(app& a, bool on);
// Records the window's rectangle: the mini bar's in the settings, the full panel's in lastNormal.
void trackNormal(app& a);
// Saves the settings with the full panel's last bounds.
void persist(app& a);
