#pragma once
// The notification-area icon, its menu and commands, and showing and hiding the window.
#include <windows.h>

#include <string_view>

struct app;

// Menu and command identifiers.
inline constexpr WORD trayOpen = 1001;
inline constexpr WORD trayToggleOnTop = 1002;
inline constexpr WORD trayResetPosition = 1003;
inline constexpr WORD trayExit = 1004;
inline constexpr WORD traySwitchMode = 1005;
inline constexpr WORD traySettings = 1006;
inline constexpr WORD trayPause = 1007;
inline constexpr WORD trayStartOnSignIn = 1008;
inline constexpr WORD trayShowRecommendation = 1009;

bool addTrayIcon(app& a);
void removeTrayIcon(app& a);
struct startupSetting;

// The menu as it opens now, given the start-on-sign-in state; the caller destroys it.
HMENU buildTrayMenu(app& a, const startupSetting& startup);
void showTrayMenu(app& a);
void onTrayCommand(app& a, WORD id);
// The tray icon's callback message (its lParam).
void onTrayNotification(app& a, LPARAM lp);
void toggleWindow(app& a);
void showWindow(app& a);
void hideToTray(app& a);
void minimizeTaskbarWindow(app& a);

// The message the shell broadcasts when its taskbar restarts; 0 until the first attempt
// to add the icon registered it.
UINT taskbarCreatedMessage();

// Copies text into a fixed-size UTF-16 member, cut to fit and always terminated.
void copyUTF16(wchar_t* dest, std::size_t capacity, std::string_view text);
template <std::size_t N>
void copyUTF16(wchar_t (&dest)[N], std::string_view text) {
    copyUTF16(dest, N, text);
}
