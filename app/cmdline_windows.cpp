#include "cmdline_windows.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app_windows.h"
#include "bridge_windows.h"
#include "build_settings.h"
#include "dpapi_windows.h"
#include "environment.h"
#include "files.h"
#include "provision_input.h"
#include "selftest_windows.h"
#include "win32_windows.h"

namespace {

using taskArgs = const std::vector<std::string>&;

// The second argument, when given.
const std::string* secondArg(taskArgs args) { return args.size() > 1 ? &args[1] : nullptr; }

int reportVersion(taskArgs) {
    report("Pellora Desktop " + std::string(buildVersion));
    return 0;
}

int reportBuildEnvironment(taskArgs) {
    report(buildEnvironment);
    return 0;
}

int resetWindow(taskArgs) {
    if (auto dirs = resolveDirs()) {
        std::error_code ec;
        std::filesystem::remove(fsPath(joinPath(dirs->Roaming, "settings.json")), ec);
    }
    report("Window position reset. Pellora will open in the bottom-right corner of the screen.");
    return 0;
}

int runSelfTest(taskArgs args) {
    std::string text = selfTest();
    // A successful write ends the task silently; without a path, or when the write fails, the text
    // goes to report instead.
    if (const std::string* path = secondArg(args); path && writeWholeFile(*path, text)) return 0;
    report(text);
    return 0;
}

int runWindowSelfTest(taskArgs args) {
    std::string text = windowSelfTest();
    if (const std::string* path = secondArg(args)) {
        (void)writeWholeFile(*path, text);  // a failed write is not shown
        return 0;
    }
    report(text);
    return 0;
}

// Serves the patient-context pipe for 20 seconds; each accepted payload replaces the
// output file.
int serveBridge(taskArgs args) {
    std::error_code ec;
    std::string temp = pathText(std::filesystem::temp_directory_path(ec));
    const std::string* given = secondArg(args);
    std::string output = given ? *given : joinPath(temp, "pellora-bridge-received.json");
    auto log = std::make_shared<appLog>(joinPath(temp, "pellora.log"), 1048576);
    // The callback holds its own copy of the output path, since the pipe is served on another
    // thread.
    auto started = startBridgeServer([output](std::string payload) { (void)writeWholeFile(output, payload); }, log);
    if (!started) {
        Printf(log, "warn", "bridge disabled: %v", started.error());
        return 0;
    }
    // Serving happens on other threads, so this one only has to keep the process alive until the
    // time is up.
    Sleep(20000);
    stopBridgeServer(**started);
    return 0;
}

int removeAPIKey(taskArgs) {
    std::error_code ec;
    std::filesystem::remove(fsPath(apiKeyPath()), ec);
    report("API key removed.");
    return 0;
}

int provisionKeyFromArgument(taskArgs args) {
    const std::string* key = secondArg(args);
    if (!key) {
        report("Usage: Pellora.exe --provision-api-key <key>");
        return 0;
    }
    if (auto stored = provisionAPIKey(*key); !stored) {
        report("Could not store the API key (run as administrator): " + stored.error().text);
        return 0;
    }
    report("API key stored for this computer.");
    return 0;
}

// Standard input as the key reader; the end of a pipe counts as the end of the input.
result<std::size_t> readStandardInput(char* buffer, std::size_t n) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE) return fail("no standard input");
    DWORD got = 0;
    if (!ReadFile(in, buffer, static_cast<DWORD>(n), &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return lastSystemError();
    }
    return got;
}

int provisionKeyFromStandardInput(taskArgs) {
    auto key = readProvisionKey(readStandardInput);
    // Either step can fail, and both failures end up in one status: a read error is carried over
    // and provisionAPIKey is then not called.
    status stored = key ? provisionAPIKey(*key) : status(std::unexpected(key.error()));
    if (!stored) {
        report("Could not store the API key (run as administrator): " + stored.error().text);
        // The nonzero code lets a calling script or installer notice the failure.
        return 1;
    }
    report("API key stored for this computer.");
    return 0;
}

struct commandTask {
    std::string_view name;
    std::function<int(taskArgs)> run;
};

// Names must be written in lower case here, because runCommandLine lowers the typed argument
// before comparing. The list is built once, on first use.
const std::vector<commandTask>& commandTasks() {
    static const std::vector<commandTask> tasks = {
        {"--version", reportVersion},
        {"/version", reportVersion},
        {"--build-environment", reportBuildEnvironment},
        {"--selftest", runSelfTest},
        {"--selftest-window", runWindowSelfTest},
        {"--selftest-bridge-serve", serveBridge},
        {"--reset-window", resetWindow},
        {"--remove-api-key", removeAPIKey},
        {"--provision-api-key", provisionKeyFromArgument},
        {"--provision-api-key-stdin", provisionKeyFromStandardInput},
    };
    return tasks;
}

std::string lowerCase(std::string s) {
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool runCommandLine(const std::vector<std::string>& args, int& exitCode) {
    if (args.empty()) return false;
    // Only the task name is lowered; the task receives the arguments as typed, so keys and paths
    // keep their case.
    std::string first = lowerCase(args[0]);
    for (const auto& task : commandTasks()) {
        if (task.name == first) {
            exitCode = task.run(args);
            return true;
        }
    }
    return false;
}

void report(std::string_view text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Files and pipes count as redirected. A console is a character device, so it gets the message
    // box like a process with no output handle.
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_CHAR && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        std::string line = std::string(text) + "\n";
        DWORD written = 0;
        // A failed or partial write falls through to the message box, so the result is still
        // shown.
        if (WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size()) return;
    }
    messageBox(text, "Pellora", MB_ICONINFORMATION);
}

bool acquireSingleInstance() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(singleInstanceMutexName()).c_str());
    // If the mutex cannot be created at all, the process counts as the first instance and may
    // start.
    if (!mutex) return true;
    // CreateMutexW returns a valid handle even when the mutex exists; only the last error tells
    // the two cases apart, so no other system call may come in between.
    return GetLastError() != ERROR_ALREADY_EXISTS;  // the handle stays open for the process's life
}

void focusExistingWindow() {
    std::wstring className = wide(windowClassName());
    HWND hwnd = nullptr;
    // The first instance may still be creating its window, so the search is repeated: 50 tries
    // with 100 ms pauses.
    for (int attempt = 0; attempt < 50 && !hwnd; ++attempt) {
        hwnd = FindWindowW(className.c_str(), nullptr);
        if (!hwnd) Sleep(100);
    }
    if (!hwnd) return;
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    PostMessageW(hwnd, WM_APP_ATTENTION, 0, 0);
}

