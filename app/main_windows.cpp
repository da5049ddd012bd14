// Process entry: command-line tasks, DPI awareness, one instance per user and environment,
// then the application object.
#include <windows.h>

#include <string>
#include <vector>

#include "app_windows.h"
#include "cmdline_windows.h"
#include "environment.h"
#include "win32_windows.h"

namespace {

bool isBackgroundStart(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--background") return true;
    return false;
}

void prepareProcess() {
    using setDpiContext = BOOL(WINAPI*)(HANDLE);
    if (auto set = systemFunction<setDpiContext>(L"user32.dll", "SetProcessDpiAwarenessContext"))
        set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // per-monitor v2
    using setAppID = HRESULT(WINAPI*)(PCWSTR);
    if (auto set = systemFunction<setAppID>(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID"))
        set(wide(appUserModelID()).c_str());
}

// The instance lives only as long as this call: run stops every background thread that
// could reach it before it returns.
int runFirstInstance(bool background) {
    app instance(background);
    theApp = &instance;
    struct unpublish {
        ~unpublish() { theApp = nullptr; }
    } onReturn;
    if (auto booted = instance.boot(); !booted) {
        messageBox(booted.error().text, "Pellora", MB_ICONERROR);
        return 1;
    }
    instance.run();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

    int exitCode = 0;
    if (runCommandLine(args, exitCode)) return exitCode;

    prepareProcess();
    if (acquireSingleInstance()) return runFirstInstance(isBackgroundStart(args));
    if (!isBackgroundStart(args)) focusExistingWindow();
    return 0;
}
