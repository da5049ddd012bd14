/*
 * Exercises settings and placement through real windows and the Windows file system. The placement
 * cases put a settings file where the shell will read it, let the fixture open the window, and
 * compare its rectangle with one computed from the primary work area. Other tests send messages
 * straight to the open window or change the shell's flags, then read the window or the log.
 * Expected values are worked out from the current monitor and dpi, so they hold on different
 * screens.
 */
#include "settings_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "files.h"
#include "settings_file_cases.h"
#include "shell_window_fixture.h"

namespace {

// The same files as the native tests, through the Windows file system: the save
// replaces an existing file by renaming over it.
class settingsFileWindowsTest : public testing::TestWithParam<settingsFileCase> {};

TEST_P(settingsFileWindowsTest, survivesLoadAndSave) {
    testFolder dir;
    std::string path = dir.file("settings.json");
    // With no file to begin with, the save creates settings.json; in the other cases it has to
    // replace an existing one.
    if (!GetParam().before.empty()) {
        ASSERT_TRUE(writeWholeFile(path, GetParam().before));
    }
    ASSERT_TRUE(saveSettings(path, loadSettings(path)));
    EXPECT_EQ(*readWholeFile(path), GetParam().after);
    EXPECT_FALSE(std::filesystem::exists(fsPath(path + ".tmp")));
}

INSTANTIATE_TEST_SUITE_P(files, settingsFileWindowsTest, testing::ValuesIn(settingsFileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Where the full panel opens, given the settings file and the primary work area.
struct placementCase {
    const char* name;
    // Gets the work area because it is known only at run time; an empty result means no settings
    // file.
    std::function<std::string(const Rect& work)> file;
    // Gets the docked default as well, for cases where the stored bounds must be ignored.
    std::function<Rect(const Rect& work, const Rect& docked)> want;
};

// The layout is a parameter so that a case can write layout 1, whose bounds are dropped on load.
std::string boundsFile(const Rect& r, int layout) {
    return fmt(R"({"bounds":{"Left":%d,"Top":%d,"Right":%d,"Bottom":%d},"layout":%d})", r.Left, r.Top, r.Right, r.Bottom, layout);
}

class initialPlacementTest : public shellWindowTest, public testing::WithParamInterface<placementCase> {
protected:
    void prepare() override {
        // The file must be in place before the window is placed, so the area is taken from the
        // monitor and not from a window. The point 0, 0 lies on the primary monitor in Windows.
        Rect work = *monitorWorkArea(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
        if (std::string text = GetParam().file(work); !text.empty()) {
            ASSERT_TRUE(writeWholeFile(a.sPath, text));
        }
    }
};

// Left at Right - 120 with width 480 overlaps by 120 and is moved 360 pixels left, to Right - 480;
// an overlap of 100 falls back to docking. The remembered normal bounds must match the window's
// final place, not the rectangle in the file.
TEST_P(initialPlacementTest, opensWhereExpected) {
    Rect work = primaryWorkArea();
    Rect docked = defaultBounds(work, dpiForWindow(a.hwnd), defaultPanelWidth, defaultPanelHeight);
    Rect want = GetParam().want(work, docked);
    EXPECT_EQ(windowRect(a.hwnd), want) << rectText(windowRect(a.hwnd));
    EXPECT_EQ(a.lastNormal, want);
}

INSTANTIATE_TEST_SUITE_P(
    files, initialPlacementTest,
    testing::Values(
        placementCase{"noFileDocks", [](const Rect&) { return std::string(); }, [](const Rect&, const Rect& d) { return d; }},
        placementCase{"storedBoundsKept", [](const Rect& w) { return boundsFile({w.Left + 100, w.Top + 50, w.Left + 600, w.Top + 650}, 2); },
                      [](const Rect& w, const Rect&) { return Rect{w.Left + 100, w.Top + 50, w.Left + 600, w.Top + 650}; }},
        placementCase{"oldLayoutIgnored", [](const Rect& w) { return boundsFile({w.Left + 100, w.Top + 50, w.Left + 600, w.Top + 650}, 1); },
                      [](const Rect&, const Rect& d) { return d; }},
        placementCase{"detachedMonitorDocks", [](const Rect&) { return boundsFile({-30000, -30000, -29500, -29300}, 2); },
                      [](const Rect&, const Rect& d) { return d; }},
        placementCase{"overlap100Docks", [](const Rect& w) { return boundsFile({w.Right - 100, w.Top + 10, w.Right + 380, w.Top + 610}, 2); },
                      [](const Rect&, const Rect& d) { return d; }},
        placementCase{"overlap120MovedInside",
                      [](const Rect& w) { return boundsFile({w.Right - 120, w.Top + 10, w.Right + 360, w.Top + 610}, 2); },
                      [](const Rect& w, const Rect&) { return Rect{w.Right - 480, w.Top + 10, w.Right, w.Top + 610}; }},
        placementCase{"oversizedShrunk", [](const Rect& w) { return boundsFile({w.Left - 10, w.Top - 10, w.Right + 500, w.Bottom + 500}, 2); },
                      [](const Rect& w, const Rect&) { return w; }}),
    [](const auto& p) { return std::string(p.param.name); });

class placementTest : public shellWindowTest {};

TEST_F(placementTest, minimumTrackSizeFollowsMode) {
    int dpi = dpiForWindow(a.hwnd);
    MINMAXINFO info{};
    SendMessageW(a.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    pixelSize full = minimumTrackSize(primaryWorkArea(), dpi, minimumPanelWidth, minimumPanelHeight);
    EXPECT_EQ(info.ptMinTrackSize.x, full.width);
    EXPECT_EQ(info.ptMinTrackSize.y, full.height);
    // The minimum is worked out anew for each message, so setting the flag is enough. Compact mode
    // uses 120 by 30 at 96 dpi, which is 180 by 45 at 144.
    a.compact = true;
    SendMessageW(a.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, scaleForDpi(120, dpi));
    EXPECT_EQ(info.ptMinTrackSize.y, scaleForDpi(30, dpi));
    a.compact = false;
}

TEST_F(placementTest, dpiChangeTakesSuggestedRectangleExceptDuringFirstPlacement) {
    // This is 720 by 1080, the default 480 by 720 panel scaled by 144 / 96.
    RECT suggested{100, 50, 820, 1130};
    SendMessageW(a.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(windowRect(a.hwnd), (Rect{100, 50, 820, 1130}));
    // SendMessageW returns only once the message is handled, so the flag covers exactly this one
    // message.
    a.placing = true;
    SendMessageW(a.hwnd, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    a.placing = false;
    EXPECT_EQ(windowRect(a.hwnd), a.lastNormal);
}

TEST_F(placementTest, failedSaveIsLoggedAndKeepsTheOldFile) {
    ASSERT_TRUE(writeWholeFile(a.sPath, R"({"layout":2})"));
    // The folder takes the temporary file's name, so the save cannot write there; the failure then
    // shows in the log while the old file stays.
    std::filesystem::create_directory(fsPath(a.sPath + ".tmp"));
    persist(a);
    EXPECT_EQ(*readWholeFile(a.sPath), R"({"layout":2})");
    EXPECT_NE(readWholeFile(folder.file("pellora.log"))->find("WARN  could not save settings: "), std::string::npos);
}

}  // namespace
