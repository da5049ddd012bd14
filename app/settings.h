#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rect.h"
#include "result.h"

// The persisted window settings (settings.json in the Roaming folder).
struct Settings {
    std::optional<Rect> Bounds;         // last restored full-panel rectangle
    std::optional<bool> KeepOnTop;      // absent means true
    bool AlwaysOnTop = false;           // kept for older versions; written back unchanged
    bool TrayHintShown = false;         // kept for older versions; written back unchanged
    std::optional<Rect> CompactBounds;  // last mini bar rectangle
    std::optional<bool> CompactOnTop;   // kept for older versions; written back unchanged
    std::int64_t Layout = 0;            // layout generation of the stored bounds
};

// Bounds stored by an older layout generation are never reused.
inline constexpr std::int64_t currentLayout = 2;

// The full panel's default size, its minimum tracking size (both at 96 DPI) and how much
// of restored bounds must stay on a monitor.
inline constexpr int defaultPanelWidth = 480;
inline constexpr int defaultPanelHeight = 720;
inline constexpr int minimumPanelWidth = 340;
inline constexpr int minimumPanelHeight = 480;
inline constexpr int leastVisiblePanel = 120;

// The work area used when no monitor can be asked.
inline constexpr Rect fallbackWorkArea{0, 0, 1280, 720};

// Reads the settings file; an unreadable, missing or malformed file gives the defaults.
Settings loadSettings(std::string_view path);
// The file's text: two-space indentation, no trailing line break.
std::string encodeSettings(const Settings& s);
// Decodes the file's text; keys match in any letter case, unknown keys are ignored.
result<Settings> decodeSettings(std::string_view text);
// Writes "<path>.tmp" and renames it over the file.
status saveSettings(std::string_view path, const Settings& s);

// A 64-bit pixel computation brought back into the 32-bit range, saturating.
std::int32_t toPixels(std::int64_t v);

// A pixel size at 96 DPI scaled to the given DPI, truncating; DPI 0 counts as 96.
std::int32_t scaleForDpi(std::int64_t pixels, int dpi);

pixelSize minimumTrackSize(const Rect& work, int dpi, int width, int height);
// The rectangle of the scaled size docked to the work area's bottom-right corner.
Rect defaultBounds(const Rect& work, int dpi, int width, int height);
// The rectangle moved (and if need be shrunk) into the work area.
Rect clampInto(const Rect& r, const Rect& work);
// The rectangle clamped into the work area when at least leastVisible pixels of it lie
// on the work area in each direction; nothing otherwise.
std::optional<Rect> fitBounds(const Rect& r, const Rect& work, int leastVisible);
// The rectangle clamped into the work area when it is larger than the work area;
// nothing when it needs no change.
std::optional<Rect> oversizedPanelBounds(const Rect& r, const Rect& work);

// "{Left:1 Top:2 Right:3 Bottom:4}"; a stored rectangle as "&{...}" or "<nil>".
std::string rectText(const Rect& r);
std::string storedRectText(const std::optional<Rect>& r);
