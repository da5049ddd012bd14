/*
 * Checks the tray menu, the tray icon and the window's reaction to both, on a real window from
 * shellWindowTest. The menu tests build the menu, read it back through the Windows API into
 * menuItem values and compare the whole list. The window tests send the messages that the icon or
 * the menu would send, then look at the window, the saved settings file and quitPosted. Sent
 * messages are handled before SendMessageW returns; posted ones, and the end of the program, need
 * pump.
 */
#include "tray_windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "minibar_windows.h"
#include "settings_windows.h"
#include "shell_window_fixture.h"
#include "startup_windows.h"

namespace {

using namespace std::chrono_literals;

// The values are single bits, so one item can combine several of them.
enum itemState : unsigned { plain = 0, isDefault = 1, grayed = 2, checked = 4 };

struct menuItem {
    UINT id;
    std::string text;
    unsigned state = plain;
    bool separator = false;

    bool operator==(const menuItem&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints readable items when lists
// differ; it must stay in the same namespace as menuItem.
void PrintTo(const menuItem& m, std::ostream* os) {
    *os << "{" << m.id << " \"" << m.text << "\" state " << m.state << (m.separator ? " separator" : "") << "}";
}

// Reads items by position, because separators have no id of their own to ask for.
std::vector<menuItem> readMenu(HMENU menu) {
    std::vector<menuItem> items;
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        wchar_t text[128] = {};
        // Set up afresh for each item: cch goes in as the buffer size and comes back as the text
        // length, so a reused value would cut the next text.
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 128;
        EXPECT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
        // Separators are stored with empty text and plain state, whatever the menu reports, so
        // that they equal separatorItem.
        if (info.fType & MFT_SEPARATOR) {
            items.push_back({info.wID, "", plain, true});
            continue;
        }
        // The grayed test uses MF_GRAYED, which is 1 and part of MFS_GRAYED, which is 3.
        unsigned state = ((info.fState & MFS_DEFAULT) ? isDefault : plain) | ((info.fState & MF_GRAYED) ? grayed : plain) |
                         ((info.fState & MFS_CHECKED) ? checked : plain);
        items.push_back({info.wID, narrow(text), state});
    }
    return items;
}

struct menuCase {
    const char* name;
    bool compact;
    startupSetting startup;
    std::vector<menuItem> want;
};

// These items look the same in each case. Item 1005 is written out in the table because its text
// depends on the mode, and 1008 because it appears only when the start-up choice is offered.
const menuItem openItem{1001, "Open Pellora", isDefault};
const menuItem reviewItem{1009, "Show recommendation (Ctrl+Shift+R)", grayed};
const menuItem settingsItem{1006, "Settings (Ctrl+Shift+>)"};
const menuItem pauseItem{1007, "Pause recommendations"};
const menuItem separatorItem{0, "", plain, true};
const menuItem exitItem{1004, "Exit Pellora"};

class trayMenuTest : public shellWindowTest, public testing::WithParamInterface<menuCase> {};

TEST_P(trayMenuTest, listsItemsInOrder) {
    // The mode has to change before the menu is built, since the text of item 1005 is chosen then.
    if (GetParam().compact) enterCompact(a);
    HMENU menu = buildTrayMenu(a, GetParam().startup);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(readMenu(menu), GetParam().want);
    DestroyMenu(menu);
}

INSTANTIATE_TEST_SUITE_P(
    menus, trayMenuTest,
    testing::Values(
        menuCase{"fullPanel", false, {false, false},
                 {openItem, reviewItem, {1005, "Switch to mini bar"}, settingsItem, pauseItem, separatorItem, exitItem}},
        menuCase{"miniBar", true, {false, false},
                 {openItem, reviewItem, {1005, "Open full panel"}, settingsItem, pauseItem, separatorItem, exitItem}},
        menuCase{"startOnSignInOff", false, {false, true},
                 {openItem, reviewItem, {1005, "Switch to mini bar"}, settingsItem, pauseItem,
                  {1008, "Start on Windows sign-in"}, separatorItem, exitItem}},
        menuCase{"startOnSignInOn", true, {true, true},
                 {openItem, reviewItem, {1005, "Open full panel"}, settingsItem, pauseItem,
                  {1008, "Start on Windows sign-in", checked}, separatorItem, exitItem}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(copyUTF16Test, cutsToFitAndTerminates) {
    // Room for five UTF-16 units and the terminating zero.
    wchar_t tip[6];
    copyUTF16(tip, "Pellora STAGING");
    EXPECT_EQ(std::wstring(tip), L"Pello");
    // The buffer still holds "Pello" here, so the result is right only if a new zero follows the
    // two characters.
    copyUTF16(tip, "ab");
    EXPECT_EQ(std::wstring(tip), L"ab");
    // U+1F600 needs two UTF-16 units; half of it is never kept.
    copyUTF16(tip, "abcd\xF0\x9F\x98\x80");
    // Four units, the pair and the zero would need 4 + 2 + 1 = 7 places, one more than there are,
    // so the whole character is dropped.
    EXPECT_EQ(std::wstring(tip), L"abcd");
}

class trayWindowTest : public shellWindowTest {};

// With an icon present, closing only hides the window, and a click on the icon brings it back. The
// quit message destroys the window, ends the message loop and takes the icon away.
TEST_F(trayWindowTest, closeHidesToTrayUntilQuitEndsTheProgram) {
    ASSERT_TRUE(addTrayIcon(a)) << "the test display needs a notification area";
    showWindow(a);
    pump(100ms);
    SendMessageW(a.hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(a.hwnd));
    EXPECT_FALSE(IsWindowVisible(a.hwnd));
    // The icon reports mouse events in lParam, here the release of the left button.
    SendMessageW(a.hwnd, WM_APP_TRAY, 0, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(a.hwnd));
    EXPECT_FALSE(IsIconic(a.hwnd));
    PostMessageW(a.hwnd, WM_APP_QUIT, 0, 0);
    pump(300ms);
    EXPECT_FALSE(IsWindow(a.hwnd));
    EXPECT_TRUE(quitPosted);
    EXPECT_FALSE(a.trayAdded);
}

TEST_F(trayWindowTest, closeWithoutTrayIconEndsTheProgram) {
    // Close-to-tray is on, so what makes the window close for good is that no icon was added: a
    // hidden window could not be reached again.
    ASSERT_TRUE(a.cfg.CloseToTray);
    showWindow(a);
    SendMessageW(a.hwnd, WM_CLOSE, 0, 0);
    pump(100ms);
    EXPECT_FALSE(IsWindow(a.hwnd));
    EXPECT_TRUE(quitPosted);
}

TEST_F(trayWindowTest, hidingWithoutTrayIconMinimizes) {
    showWindow(a);
    pump(100ms);
    hideToTray(a);
    pump(100ms);
    // Windows counts a minimized window as visible, so both checks are needed to tell minimized
    // from hidden.
    EXPECT_TRUE(IsWindowVisible(a.hwnd));
    EXPECT_TRUE(IsIconic(a.hwnd));
    toggleWindow(a);
    pump(100ms);
    EXPECT_FALSE(IsIconic(a.hwnd));
}

TEST_F(trayWindowTest, exitCommandEndsTheProgramDespiteCloseToTray) {
    ASSERT_TRUE(addTrayIcon(a));
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(trayExit, 0), 0);
    pump(300ms);
    EXPECT_FALSE(IsWindow(a.hwnd));
    EXPECT_TRUE(quitPosted);
}

// Windows broadcasts this registered message when the taskbar is created anew, for example after
// Explorer restarts; icons added before that are gone.
TEST_F(trayWindowTest, taskbarRestartAddsTheIconAgain) {
    ASSERT_TRUE(addTrayIcon(a));
    // Message 0 is WM_NULL, so with a zero the send below would test nothing.
    ASSERT_NE(taskbarCreatedMessage(), 0u);
    // Removed first, so that trayAdded can become true only through the message.
    removeTrayIcon(a);
    SendMessageW(a.hwnd, taskbarCreatedMessage(), 0, 0);
    EXPECT_TRUE(a.trayAdded);
}

// The first command turns the setting off, so the window is expected to start on top. Both the
// window style and the saved file must follow each change.
TEST_F(trayWindowTest, keepOnTopCommandTogglesAndSaves) {
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(trayToggleOnTop, 0), 0);
    EXPECT_FALSE(GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(loadSettings(a.sPath).KeepOnTop, false);
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(trayToggleOnTop, 0), 0);
    EXPECT_TRUE(GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(loadSettings(a.sPath).KeepOnTop, true);
}

TEST_F(trayWindowTest, resetPositionDocksThePanelAndForgetsTheBar) {
    showWindow(a);
    // Moves the panel away from its docked place, so that the reset has something to undo.
    setWindowPos(a.hwnd, nullptr, {100, 100, 600, 800}, SWP_NOZORDER);
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(trayResetPosition, 0), 0);
    Rect docked = defaultBounds(primaryWorkArea(), dpiForWindow(a.hwnd), defaultPanelWidth, defaultPanelHeight);
    EXPECT_EQ(windowRect(a.hwnd), docked);
    EXPECT_EQ(a.lastNormal, docked);
    EXPECT_EQ(loadSettings(a.sPath).Bounds, docked);

    enterCompact(a);
    setWindowPos(a.hwnd, nullptr, {40, 40, 480, 132}, SWP_NOZORDER);
    trackNormal(a);
    // The same command in compact mode acts on the bar: no CompactBounds stay in the file, and the
    // bar moves to its computed default place.
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(trayResetPosition, 0), 0);
    EXPECT_EQ(loadSettings(a.sPath).CompactBounds, std::nullopt);
    EXPECT_EQ(windowRect(a.hwnd), compactDefaultRect(primaryWorkArea(), dpiForWindow(a.hwnd), compactSize(a)));
}

// The window starts hidden, so the switch must also show it.
TEST_F(trayWindowTest, switchModeCommandTogglesTheMode) {
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(traySwitchMode, 0), 0);
    EXPECT_TRUE(a.compact);
    EXPECT_TRUE(IsWindowVisible(a.hwnd));
    SendMessageW(a.hwnd, WM_COMMAND, MAKEWPARAM(traySwitchMode, 0), 0);
    EXPECT_FALSE(a.compact);
}

}  // namespace
