#pragma once
// System functions of DLLs that are not among the system's known DLLs (bcrypt.dll,
// dwmapi.dll), taken from the system folder at run time. Imported at link time they would be
// looked up in the program's own folder first, before any code of ours runs: a DLL of that
// name put into the bundle's folder would be loaded into the worker at its start.
#include <windows.h>

// Random bytes from the system's generator (BCryptGenRandom); false when it cannot give them.
bool systemRandom(void* bytes, ULONG size);

// DwmGetWindowAttribute; E_NOTIMPL when the desktop window manager's DLL is not there.
HRESULT desktopWindowAttribute(HWND window, DWORD attribute, void* value, DWORD size);
