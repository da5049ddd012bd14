// The worker loads the recognition runtime from its bundle's folder only when the folder
// holds what its manifest lists and the runtime's imports are on the machine; no DLL put
// into that folder afterwards is loaded. Under Wine, with the planted names set to load
// native first so that a planted copy would be taken if anything looked there (the
// runtime imports dbghelp.dll; under Wine nothing loads dxgi.dll or version.dll).
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "sha256.h"
#include "test_folder.h"
#include "worker_process.h"

namespace {

using namespace workertest;

// The worker's files copied into `folder`, with a manifest that lists them and `alsoListed`.
void makeBundle(const std::string& folder, const std::vector<std::string>& alsoListed) {
    std::string built = testExeFolder() + "\\worker\\";
    for (const char* name : {"Pellora.Reader.exe", "onnxruntime.dll"})
        std::filesystem::copy_file(fsPath(built + name), fsPath(folder + "\\" + name));
    std::vector<std::string> listed{"Pellora.Reader.exe", "onnxruntime.dll"};
    listed.insert(listed.end(), alsoListed.begin(), alsoListed.end());
    json files = json::array();
    for (const auto& name : listed) {
        auto bytes = readWholeFile(folder + "\\" + name);
        files.push_back({{"path", name}, {"sha256", sha256Hex(bytes ? *bytes : "")}});
    }
    writeWholeFile(folder + "\\manifest.json",
                   json{{"schemaVersion", 1}, {"environment", "staging"}, {"files", files}}.dump(2) + "\n");
}

void plant(const std::string& folder, const std::string& name) {
    std::filesystem::copy_file(fsPath(testExeFolder() + "\\planted.dll"), fsPath(folder + "\\" + name),
                               std::filesystem::copy_options::overwrite_existing);
}

// The runtime as a machine without one of the Visual C++ runtime's DLLs sees it: the same
// file, but one import names a DLL no machine has.
void breakAnImport(const std::string& folder) {
    auto bytes = readWholeFile(folder + "\\onnxruntime.dll");
    ASSERT_TRUE(bytes);
    const std::string wanted("VCRUNTIME140_1.dll\0", 19), absent("VCRUNTIME140_9.dll\0", 19);
    std::size_t replaced = 0;
    for (auto at = bytes->find(wanted); at != std::string::npos; at = bytes->find(wanted, at + 1), ++replaced)
        bytes->replace(at, absent.size(), absent);
    ASSERT_GT(replaced, 0u);
    ASSERT_TRUE(writeWholeFile(folder + "\\onnxruntime.dll", *bytes));
}

// WINEDLLOVERRIDES for the processes started while it lives.
class nativeFirst {
public:
    explicit nativeFirst(const wchar_t* dlls) {
        wchar_t old[1024];
        DWORD length = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", old, 1024);
        if (length && length < 1024) before_ = std::wstring(old, length);
        std::wstring value = before_.empty() ? dlls : before_ + L";" + dlls;
        SetEnvironmentVariableW(L"WINEDLLOVERRIDES", value.c_str());
    }
    ~nativeFirst() { SetEnvironmentVariableW(L"WINEDLLOVERRIDES", before_.empty() ? nullptr : before_.c_str()); }

private:
    std::wstring before_;
};

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(readerRuntimeLoading, aDllAddedToTheBundleIsNeverLoadedAndAMissingImportIsNamed) {
    nativeFirst overrides(L"dxgi,version,dbghelp,dwmapi,bcrypt=n,b");
    const struct loadingCase {
        const char* what;
        std::vector<std::string> planted;  // copies of the marking DLL, after the host's check
        std::vector<std::string> listed;   // of them, those the manifest lists
        bool brokenImport;
        const char* engine;
        bool afterReady = false;           // planted once the runtime is loaded, then a chart is read
    } cases[] = {
        {"as built", {}, {}, false, "ready"},
        {"dxgi.dll and version.dll added", {"dxgi.dll", "version.dll"}, {}, false, "unavailable"},
        {"a DLL the runtime imports added", {"dbghelp.dll"}, {}, false, "unavailable"},
        {"any file added", {"notes.txt"}, {}, false, "unavailable"},
        {"DLLs the worker itself uses added", {"dwmapi.dll", "bcrypt.dll"}, {}, false, "unavailable"},
        {"dxgi.dll and version.dll listed beside the runtime", {"dxgi.dll", "version.dll"}, {"dxgi.dll", "version.dll"},
         false, "ready"},
        {"the runtime needs a DLL the machine lacks", {}, {}, true, "unavailable"},
        {"dxgi.dll and version.dll added once the runtime is loaded", {"dxgi.dll", "version.dll"}, {}, false, "ready",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testFolder folder;
        makeBundle(folder.path(), c.listed);
        if (c.brokenImport) breakAnImport(folder.path());
        if (!c.afterReady)
            for (const auto& name : c.planted) plant(folder.path(), name);
        stand s;
        workerProcess worker(s.host.process(), s.host.pid, std::nullopt, recognitionModels(),
                             folder.file("Pellora.Reader.exe"));
        ASSERT_TRUE(worker.next(ofType("ready"), 30s));
        EXPECT_TRUE(worker.next(engineIs(c.engine), 60s));
        worker.send(configureLine(4));
        if (c.afterReady) {
            for (const auto& name : c.planted) plant(folder.path(), name);
            chartProgram chart(Rect{200, 150, 1100, 850}, sourceFolder() + "\\tests\\charts\\amd.chart");
            ASSERT_TRUE(chart.chart && chart.takeForeground());
            EXPECT_TRUE(worker.next(ofType("cue"), 15s)) << "the chart was read";
            Sleep(2000);  // and its frame recognized
        }
        Sleep(1000);
        for (const auto& name : c.planted) EXPECT_FALSE(exists(folder.file(name + ".loaded"))) << name << " was loaded";
        EXPECT_TRUE(worker.allLinesValid()) << worker.invalidLines();
    }
}

}  // namespace
