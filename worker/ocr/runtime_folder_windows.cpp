#include "runtime_folder_windows.h"

#include <windows.h>

#include <vector>

#include "bundle_listing.h"
#include "files.h"
#include "pe_imports.h"
#include "utf.h"
#include "win32_windows.h"

namespace {

constexpr std::size_t mostEntries = 50000;
constexpr int deepest = 16;

// Every file under `folder`, relative to it with "\" between parts. A link, junction or
// other reparse point is listed as it stands and not followed; false when the folder
// cannot be read or holds too much.
bool listFolder(const std::wstring& folder, const std::string& relative, int depth, std::vector<std::string>& out) {
    if (depth > deepest) return false;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::string path = relative.empty() ? narrow(name) : relative + "\\" + narrow(name);
        bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            ok = listFolder(folder + L"\\" + name, path, depth + 1, out);
        else
            out.push_back(directory ? path + "\\" : path);
        if (out.size() > mostEntries) ok = false;
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH];
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

bool inSystemFolder(const std::wstring& system, const std::string& dll) {
    wchar_t found[MAX_PATH];
    return !system.empty() && SearchPathW(system.c_str(), wide(dll).c_str(), nullptr, MAX_PATH, found, nullptr) > 0;
}

bool isDll(std::string_view path) {
    if (path.size() < 4) return false;
    std::string end(path.substr(path.size() - 4));
    for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".dll";
}

ocrOpenFailure refused(ocrEngineProblem problem, std::string text) { return {problem, std::move(text)}; }

}  // namespace

std::expected<runtimeFolderCheck, ocrOpenFailure> checkRuntimeFolder(const std::string& folder,
                                                                     const std::string& runtime) {
    auto manifest = readWholeFile(folder + "\\manifest.json");
    if (!manifest) return std::unexpected(refused(ocrEngineProblem::bundleChanged, "the bundle has no manifest.json"));
    auto listed = manifestFiles(*manifest);
    if (!listed) return std::unexpected(refused(ocrEngineProblem::bundleChanged, listed.error().text));
    std::vector<std::string> present;
    if (!listFolder(wide(folder), "", 0, present))
        return std::unexpected(refused(ocrEngineProblem::bundleChanged, "the bundle's folder cannot be listed"));
    if (auto extra = unlistedFiles(*listed, present); !extra.empty())
        return std::unexpected(refused(ocrEngineProblem::bundleChanged,
                                       "the bundle's folder holds " + extra.front() + ", which its manifest does not list"));

    auto image = readWholeFile(folder + "\\" + runtime);
    if (!image) return std::unexpected(refused(ocrEngineProblem::failed, "cannot read " + runtime));
    auto imports = importedLibraries(std::span(reinterpret_cast<const std::uint8_t*>(image->data()), image->size()));
    if (!imports) return std::unexpected(refused(ocrEngineProblem::failed, runtime + ": " + imports.error().text));
    std::wstring system = systemFolder();
    for (const auto& dll : *imports) {
        if (isApiSetName(dll) || inSystemFolder(system, dll) || listsFile(*listed, dll)) continue;
        return std::unexpected(refused(ocrEngineProblem::dependencyMissing,
                                       runtime + " needs " + dll + ", which is not on this machine"));
    }
    runtimeFolderCheck check;
    for (const auto& path : *listed)
        if (isDll(path) && path.find('/') == std::string::npos && !listsFile({path}, runtime)) check.besideItToo = true;
    return check;
}

std::expected<std::unique_ptr<ocrEngine>, ocrOpenFailure> openBundledEngine(const std::string& folder,
                                                                            const std::string& runtime,
                                                                            const std::string& modelFolder,
                                                                            int threads) {
    auto checked = checkRuntimeFolder(folder, runtime);
    if (!checked) return std::unexpected(checked.error());
    auto search = checked->besideItToo ? dependencySearch::systemAndOwnFolder : dependencySearch::systemFolder;
    return openOnnxEngine(folder + "\\" + runtime, modelFolder, threads, search);
}
