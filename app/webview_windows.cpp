/*
 * Finds a Chromium-family browser, starts it with two DevTools pipes and delivers a connected
 * runtimeEnvironment to the main thread. startRuntimeEnvironment does the short work on the
 * caller's thread: it locates the program, writes the profile preferences before the browser can
 * read them, and creates the process. A detached thread then waits for the pipes, wraps them in a
 * handleTransport, gives that to a devtoolsClient and asks for the version before posting the
 * outcome. underWine() chooses between the two launch paths: FIFOs made by a shell launcher, or
 * anonymous pipes inherited as C runtime descriptors.
 */
#include "webview_windows.h"

#include <bcrypt.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "browser_launch.h"
#include "environment.h"
#include "files.h"
#include "format.h"
#include "win32_windows.h"

namespace {

// Applied twice under Wine: once to the whole of connectUnderWine and afresh to askVersion, so a
// failing start can take about two minutes to be reported.
constexpr auto launchLimit = std::chrono::seconds(60);
// Counted in sleeps of 20 ms, which gives 750 tries; the time spent on the file reads themselves
// is not counted.
constexpr DWORD versionLimitMs = 15000;
constexpr std::string_view linuxBrowser = "/usr/lib/chromium/chromium";

// ---- Wine: Windows paths become Unix paths; its absence means real Windows ----

using wineUnixPathFn = char*(CDECL*)(const WCHAR*);

// Wine's kernel32 exports this function and the one of Windows does not. The lookup runs once, and
// a null result is kept just like a found address.
wineUnixPathFn wineUnixPath() {
    static const wineUnixPathFn fn = systemFunction<wineUnixPathFn>(L"kernel32.dll", "wine_get_unix_file_name");
    return fn;
}

bool underWine() { return wineUnixPath() != nullptr; }

// Needed wherever a path goes to the Linux side, since the shell and the browser there do not
// understand drive letters and backslashes.
result<std::string> unixPath(const std::string& windowsPath) {
    auto convert = wineUnixPath();
    if (!convert) return fail("not running under Wine");
    char* converted = convert(wide(windowsPath).c_str());
    if (!converted) return fail(fmt("no Unix path for %q", windowsPath));
    std::string path(converted);
    // Wine allocates the string on the process heap, so it goes back with HeapFree, after the copy
    // has been made.
    HeapFree(GetProcessHeap(), 0, converted);
    return path;
}

// A Unix path as Wine's Z: drive shows it.
std::string driveZPath(std::string_view unix) {
    std::string path = "Z:";
    for (char c : unix) path.push_back(c == '/' ? '\\' : c);
    return path;
}

// The browser program: PELLORA_BROWSER_EXECUTABLE when set (a Unix path under Wine), else
// Debian's Chromium under Wine and the installed Edge on Windows.
result<std::string> browserExecutable();

// Gives two characters per byte, so randomHex(8) is 16 characters long. The callers use it to keep
// the file and folder names of concurrent runs apart.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buf) {
        // High half first: the byte 0xA7 gives "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A directory at that path counts as no file.
bool fileExists(const std::string& path) {
    DWORD attrs = GetFileAttributesW(wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

result<std::string> browserExecutable() {
    std::string chosen = processEnvironment("PELLORA_BROWSER_EXECUTABLE");
    if (underWine()) {
        if (chosen.empty()) chosen = std::string(linuxBrowser);
        // The check needs the Z: form, but the Unix form is returned because /bin/sh and the
        // browser receive it.
        if (!fileExists(driveZPath(chosen))) return fail(fmt("no browser at %s", chosen));
        return chosen;
    }
    if (chosen.empty()) {
        const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
        // The machine-wide registration wins over the current user's; a failed read counts the
        // same as an empty value.
        chosen = readRegistryString(HKEY_LOCAL_MACHINE, key, "").value_or("");
        if (chosen.empty()) chosen = readRegistryString(HKEY_CURRENT_USER, key, "").value_or("");
        if (chosen.empty()) return fail("Microsoft Edge is not installed");
    }
    if (!fileExists(chosen)) return fail(fmt("no browser at %s", chosen));
    return chosen;
}

// ---- the version query ----

result<std::string> fileVersion(const std::string& path) {
    using sizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using infoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using queryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    // Looked up at run time, so a missing function becomes an error result here and does not stop
    // the program from loading.
    auto size = systemFunction<sizeFn>(L"version.dll", "GetFileVersionInfoSizeW");
    auto info = systemFunction<infoFn>(L"version.dll", "GetFileVersionInfoW");
    auto query = systemFunction<queryFn>(L"version.dll", "VerQueryValueW");
    if (!size || !info || !query) return fail("the version functions are missing");
    std::wstring file = wide(path);
    // The size call returns 0 both for a file it can't read and for one without version data; the
    // system error tells which.
    DWORD n = size(file.c_str(), nullptr);
    if (n == 0) return lastSystemError();
    std::vector<unsigned char> data(n);
    if (!info(file.c_str(), 0, n, data.data())) return lastSystemError();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!query(data.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &len) || !fixed) return fail("no version record");
    // Each DWORD packs two 16-bit parts, high word first: an MS value of 0x00780001 prints as
    // "120.1". The record points into `data`, which must still be alive here.
    return fmt("%d.%d.%d.%d", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
               HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
}

// Under Wine a Linux program started by CreateProcessW has no process handle to wait on
// and, from a GUI program, no standard handles: the launcher writes the browser's version
// banner into a file and renames it once complete.
result<std::string> linuxBrowserVersion(const std::string& browser) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // A return value above the buffer size is the size needed, not a length written, so `temp`
    // must not be read in that case.
    if (n == 0 || n > MAX_PATH) return fail("no temporary folder");
    std::string outPath = narrow(std::wstring(temp, n)) + "pellora-browser-version-" + randomHex(8) + ".txt";
    auto unixOut = unixPath(outPath);
    if (!unixOut) return std::unexpected(unixOut.error());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The word after the script becomes $0, the browser $1 and the output path $2. Passing the
    // paths as arguments keeps spaces and quotes in them away from the shell's parsing. The
    // semicolon makes the rename happen even when the browser fails, so its error text still
    // arrives as the banner.
    std::wstring cmd = wide(commandLine({"/bin/sh", "-c", "umask 077 && \"$1\" --version > \"$2.part\" 2>&1; mv \"$2.part\" \"$2\"",
                                         "pellora-browser", browser, *unixOut}));
    if (!CreateProcessW(L"/bin/sh", cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return fail(fmt("could not start /bin/sh: %s", systemErrorText(GetLastError())));
    ownedHandle process(pi.hProcess), thread(pi.hThread);
    std::string banner;
    bool answered = false;
    for (DWORD waited = 0; waited < versionLimitMs && !answered; waited += 20) {
        // The final name appears only through the rename, so a successful read sees the complete
        // banner and never a half-written one.
        if (auto text = readWholeFile(outPath)) {
            banner = *text;
            answered = true;
        } else {
            Sleep(20);
        }
    }
    // Removed before the outcome is examined, so the error returns below leave no file behind
    // either.
    DeleteFileW(wide(outPath).c_str());
    if (!answered) return fail(fmt("%s did not tell its version", browser));
    std::string version = versionFromBanner(banner);
    // The start of the text, at most 200 bytes, goes into the error, since it may be the shell's
    // or the browser's own message.
    if (version.empty()) return fail(fmt("%s did not tell its version: %s", browser, banner.substr(0, 200)));
    return version;
}

// ---- the DevTools pipe over two handles ----

class handleTransport final : public devtoolsTransport {
public:
    // The write end leaves its wrapper so that close() can take it atomically; the read end stays
    // owned until the transport is destroyed.
    handleTransport(ownedHandle toBrowser, ownedHandle fromBrowser)
        : toBrowser_(toBrowser.release()), fromBrowser_(std::move(fromBrowser)) {}
    ~handleTransport() override { close(); }

    // Returns once all bytes are written. A pipe may accept fewer than asked, so the loop advances
    // by `written`. Chunks are at most 1 MiB: 2.5 MiB goes out as at least three writes. Empty
    // input succeeds without touching the handle.
    status write(std::string_view bytes) override {
        HANDLE h = toBrowser_.load();
        while (!bytes.empty()) {
            DWORD written = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
            if (!h || !WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
                return lastSystemError();
            bytes.remove_prefix(written);
        }
        return {};
    }

    result<std::size_t> read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        if (!ReadFile(fromBrowser_.get(), buffer, static_cast<DWORD>(size), &got, nullptr)) {
            DWORD code = GetLastError();
            // A broken pipe is how Windows reports that the other side has closed. It is the
            // normal end of the stream, told as 0 bytes, while other codes are errors.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
            return fail(systemErrorText(code));
        }
        return got;
    }

    // The browser's input closes from the writer thread while the reader may still wait,
    // hence the exchange instead of an owning wrapper.
    void close() override {
        // Only the first caller gets the handle; a later call, such as the destructor's, finds
        // null and does nothing.
        if (HANDLE h = toBrowser_.exchange(nullptr)) CloseHandle(h);
    }

private:
    std::atomic<HANDLE> toBrowser_;
    ownedHandle fromBrowser_;
};

// ---- starting the browser ----

struct startedBrowser {
    std::unique_ptr<devtoolsTransport> transport;
    // A raw handle without an owner in this struct. It stays null under Wine; otherwise the
    // client's onClosed handler closes it.
    HANDLE job = nullptr;  // Windows: ends the browser with the program
};

// Under Wine: a /bin/sh launcher makes the FIFOs and execs the browser with them as
// descriptors 3 and 4. Anonymous pipes do not reach a Linux program, FIFOs do.
status launchUnderWine(const std::string& browser, const browserLaunch& launch, std::string& pipeFolder) {
    // For the shell, the pipe folder is $1, the browser $2 and the browser's own arguments follow.
    // Success means only that the shell was started; whether the pipes appear is found out by
    // connectUnderWine.
    std::vector<std::string> args = {"/bin/sh", "-c", fifoLauncherScript(), "pellora-browser", pipeFolder, browser};
    for (auto& a : browserArguments(launch)) args.push_back(std::move(a));
    std::wstring cmd = wide(commandLine(args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"/bin/sh", cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return fail(fmt("could not start /bin/sh: %s", systemErrorText(GetLastError())));
    ownedHandle process(pi.hProcess), thread(pi.hThread);
    return {};
}

// Names are from the browser's side: it writes to "out" and reads from "in". One deadline covers
// both waiting loops.
result<startedBrowser> connectUnderWine(const std::string& pipeFolder) {
    std::string folder = driveZPath(pipeFolder);
    std::wstring outPath = wide(folder + "\\out"), inPath = wide(folder + "\\in");
    auto deadline = std::chrono::steady_clock::now() + launchLimit;
    ownedHandle out;
    // Opening fails until the launcher has made the FIFO, so failure here just means another try
    // after 5 ms.
    while (!(out = ownedHandle(CreateFileW(outPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)))) {
        if (std::chrono::steady_clock::now() > deadline) return fail("the browser launcher did not create its pipe");
        Sleep(5);
    }
    // Read and write, so that opening never waits for the browser's side.
    ownedHandle in(CreateFileW(inPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in) return fail(fmt("could not open the browser's pipe: %s", systemErrorText(GetLastError())));
    // The launcher removes the folder once it holds both ends; from then on an empty read
    // means the browser has gone.
    while (GetFileAttributesW(wide(folder).c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) return fail("the browser launcher did not take its pipe");
        Sleep(5);
    }
    // The transport takes the end towards the browser first, hence `in` before `out`. There is no
    // job under Wine.
    return startedBrowser{std::make_unique<handleTransport>(std::move(in), std::move(out)), nullptr};
}

// On Windows the pipe handles reach the browser as C runtime descriptors 3 and 4.
result<startedBrowser> launchOnWindows(const std::string& browser, const browserLaunch& launch) {
    // CreatePipe applies these attributes to both ends, so all four handles start out inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ownedHandle childIn, toBrowser, fromBrowser, childOut;
    if (!CreatePipe(childIn.receive(), toBrowser.receive(), &inherit, 0)) return lastSystemError();
    if (!CreatePipe(fromBrowser.receive(), childOut.receive(), &inherit, 0)) return lastSystemError();
    // The program's own ends must not be inherited: a browser holding a copy of its input's write
    // end would never see that input end.
    SetHandleInformation(toBrowser.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromBrowser.get(), HANDLE_FLAG_INHERIT, 0);

    // The C runtime's inherited-descriptor block: a count, one flag byte per descriptor,
    // then the handles. 0x09 marks an open pipe.
    constexpr int count = 5;
    // With 8-byte handles this is 4 + 5 + 40 = 49 bytes. The handles then start at offset 9, which
    // is unaligned, so they are copied with memcpy and not assigned through a pointer.
    std::vector<unsigned char> block(sizeof(int) + count + count * sizeof(HANDLE), 0);
    int n = count;
    memcpy(block.data(), &n, sizeof n);
    unsigned char* flags = block.data() + sizeof(int);
    unsigned char* handles = flags + count;
    HANDLE none = INVALID_HANDLE_VALUE;
    // Descriptors 0 to 2 keep a zero flag and an invalid handle, which marks them as not open;
    // only 3 and 4 are filled in below.
    for (int fd = 0; fd < count; ++fd) memcpy(handles + fd * sizeof(HANDLE), &none, sizeof none);
    flags[3] = flags[4] = 0x09;
    HANDLE inherited[2] = {childIn.get(), childOut.get()};
    // Descriptor 3 is what the browser reads commands from, and descriptor 4 is where it writes
    // its answers.
    memcpy(handles + 3 * sizeof(HANDLE), &inherited[0], sizeof(HANDLE));
    memcpy(handles + 4 * sizeof(HANDLE), &inherited[1], sizeof(HANDLE));

    SIZE_T attrSize = 0;
    // This first call is expected to fail; it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrs(attrSize);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    InitializeProcThreadAttributeList(list, 1, 0, &attrSize);
    // Inheritance must be on for the pipes, and without this list it would pass on every
    // inheritable handle of the program. The list refers to `inherited`, which therefore has to
    // outlive the CreateProcessW call.
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW si{};
    // The size of the extended structure, not of the inner one, as EXTENDED_STARTUPINFO_PRESENT
    // requires.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    si.StartupInfo.lpReserved2 = block.data();
    si.lpAttributeList = list;
    std::vector<std::string> args = {browser};
    for (auto& a : browserArguments(launch)) args.push_back(std::move(a));
    std::wstring cmd = wide(commandLine(args));
    PROCESS_INFORMATION pi{};
    // Started suspended so that the browser is put into the job before it runs; the processes it
    // creates later then belong to the job too.
    BOOL started = CreateProcessW(wide(browser).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr, &si.StartupInfo, &pi);
    // Read at once, because the cleanup call below could replace the error code.
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!started) return fail(fmt("could not start %s: %s", browser, systemErrorText(code)));
    ownedHandle process(pi.hProcess), thread(pi.hThread);
    // The job ends the browser with the program even when the pipe's end lingers.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    // Without a job the browser still runs; its end then depends on the pipe closing.
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // The system closes the program's handles when it ends, even after a crash, and closing
        // the last job handle ends the processes in it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job, process.get());
    }
    ResumeThread(thread.get());
    // On return the local wrappers close the program's copies of the browser's ends. With a copy
    // of childOut left open here, read() would not see the pipe break when the browser ends.
    return startedBrowser{std::make_unique<handleTransport>(std::move(toBrowser), std::move(fromBrowser)), job};
}

// The first answer proves the browser is there and listening.
result<std::string> askVersion(devtoolsClient& client) {
    // Shared with the callback because this function may time out and return first; an answer
    // arriving later then still finds a living promise.
    auto answer = std::make_shared<std::promise<result<nlohmann::json>>>();
    auto future = answer->get_future();
    client.call("Browser.getVersion", nlohmann::json::object(), {}, [answer](result<nlohmann::json> reply) {
        answer->set_value(std::move(reply));
    });
    // Blocks the calling thread, which is why this runs on the connecting thread and not on the
    // main one.
    if (future.wait_for(launchLimit) != std::future_status::ready)
        return fail(fmt("the browser did not answer within %d seconds", static_cast<int>(launchLimit.count())));
    auto reply = future.get();
    if (!reply) return std::unexpected(reply.error());
    return reply->value("product", "");
}

// Returns whether the preferences were written, which becomes autofillOff. A missing file is
// treated as empty text, and a folder that could not be created shows up as a failed write.
bool writeProfilePreferences(const std::string& dataFolder) {
    std::string folder = joinPath(dataFolder, "Default");
    std::error_code ec;
    std::filesystem::create_directories(fsPath(folder), ec);
    std::string path = joinPath(folder, "Preferences");
    auto existing = readWholeFile(path);
    return static_cast<bool>(writeWholeFile(path, preferencesWithoutAutofill(existing ? *existing : std::string())));
}

class windowParent final : public runtimeParent {
public:
    windowParent(HWND hwnd, mainThreadPost post) : hwnd_(hwnd), post_(std::move(post)) {}
    void post(std::function<void()> fn) override { post_(std::move(fn)); }
    result<std::pair<std::int32_t, std::int32_t>> clientOrigin() override {
        // The client area's own origin, which ClientToScreen replaces in place with its screen
        // position.
        POINT p{0, 0};
        if (!ClientToScreen(hwnd_, &p)) return lastSystemError();
        return std::pair<std::int32_t, std::int32_t>{p.x, p.y};
    }
    // Edge places its windows in device-independent pixels; under Wine the Linux browser's
    // window bounds are the X screen's pixels, which are Wine's physical pixels.
    double browserScale() override {
        if (underWine()) return 1;
        using dpiForWindow = UINT(WINAPI*)(HWND);
        static const auto get = systemFunction<dpiForWindow>(L"user32.dll", "GetDpiForWindow");
        // 144 dpi gives 1.5. A system without GetDpiForWindow counts as 96 dpi, and a dpi of 0,
        // returned for an invalid window, also gives a scale of 1.
        UINT dpi = get ? get(hwnd_) : 96;
        return dpi ? dpi / 96.0 : 1;
    }

private:
    HWND hwnd_;
    mainThreadPost post_;
};

}  // namespace

result<std::string> runtimeExecutable() { return browserExecutable(); }

// On Windows this only reads the program file's version record. Under Wine it runs the browser and
// may block for the whole version limit.
result<std::string> installedRuntimeVersion() {
    auto browser = browserExecutable();
    if (!browser) return std::unexpected(browser.error());
    return underWine() ? linuxBrowserVersion(*browser) : fileVersion(*browser);
}

status startRuntimeEnvironment(runtimeStart options, environmentCompletion done) {
    auto browser = browserExecutable();
    if (!browser) return std::unexpected(browser.error());
    std::error_code ec;
    std::filesystem::create_directories(fsPath(options.dataFolder), ec);
    if (ec) return fail(fmt("could not create %s: %s", options.dataFolder, ec.message()));
    // A failure here does not stop the start; it only makes the environment report that autofill
    // was not turned off.
    bool autofillOff = writeProfilePreferences(options.dataFolder);

    browserLaunch launch;
    launch.executable = *browser;
    launch.width = options.width;
    launch.height = options.height;
    launch.debugPort = options.debugPort;

    std::string pipeFolder;
    // A placeholder error. Under Wine it stays in place and is not looked at, because the
    // non-empty pipeFolder makes the thread connect through the FIFOs.
    result<startedBrowser> started = std::unexpected(error{});
    if (underWine()) {
        auto data = unixPath(options.dataFolder);
        if (!data) return std::unexpected(data.error());
        launch.userDataDir = *data;
        // A sibling of the profile folder, with a random suffix so that two starts do not meet in
        // one folder. Only the name is made here; the launcher creates the folder.
        auto pipes = unixPath(options.dataFolder + "-pipe-" + randomHex(8));
        if (!pipes) return std::unexpected(pipes.error());
        pipeFolder = *pipes;
        if (auto ok = launchUnderWine(*browser, launch, pipeFolder); !ok) return ok;
    } else {
        launch.userDataDir = options.dataFolder;
        started = launchOnWindows(*browser, launch);
        if (!started) return std::unexpected(started.error());
    }

    // Connecting waits for the browser; the main thread keeps pumping meanwhile.
    std::thread([options, done, pipeFolder, autofillOff, started = std::make_shared<result<startedBrowser>>(std::move(started))] {
        // The thread's returns all go through here, so `done` is posted to the main thread once,
        // for success and failure alike.
        auto finish = [&](result<std::shared_ptr<runtimeEnvironment>> outcome) {
            options.post([done, outcome = std::move(outcome)] { done(outcome); });
        };
        // An empty pipeFolder means the Windows launch, whose pipes are already connected.
        result<startedBrowser> connected = pipeFolder.empty() ? std::move(*started) : connectUnderWine(pipeFolder);
        if (!connected) return finish(std::unexpected(connected.error()));
        if (options.stage) options.stage("pipe open");
        HANDLE job = connected->job;
        auto client = std::make_shared<devtoolsClient>(std::move(connected->transport));
        auto diagnostic = options.diagnostic;
        // Both handlers are set before start(), so that nothing received early can miss them.
        client->onMalformed([diagnostic](std::string_view message) {
            if (diagnostic) diagnostic(fmt("malformed DevTools message %q", message.substr(0, 200)));
        });
        client->onClosed([diagnostic, job](const error& why) {
            if (diagnostic) diagnostic(fmt("browser ended: %s", why.text));
            // Closing the last job handle also ends browser processes that outlived the pipe.
            if (job) CloseHandle(job);
        });
        // Must come before askVersion, which waits for an answer that the client can deliver only
        // once it is running.
        client->start();
        auto version = askVersion(*client);
        if (!version) return finish(std::unexpected(version.error()));
        if (options.stage) options.stage("first protocol answer");
        runtimeEnvironment::options env;
        env.browserVersion = *version;
        env.autofillOff = autofillOff;
        env.diagnostic = diagnostic;
        env.stage = options.stage;
        finish(std::make_shared<runtimeEnvironment>(client, std::move(env)));
    }).detach();
    // Tells only that the launch was begun; later failures arrive through `done`.
    return {};
}

std::shared_ptr<runtimeParent> windowAsParent(HWND hwnd, mainThreadPost post) {
    return std::make_shared<windowParent>(hwnd, std::move(post));
}

// `finished` is tested only between messages. Whatever makes it true has to come with a message,
// such as a function posted to the main thread, or the loop stays asleep in GetMessageW.
bool pumpMessagesUntil(const std::function<bool()>& finished) {
    MSG msg;
    while (!finished()) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW has taken WM_QUIT off the queue, so it is posted again with the same
            // exit code.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        // A negative value is an error and not a quit: the result is false as well, but no quit
        // message is posted.
        if (got < 0) return false;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}
