#include "reader_bundle_windows.h"

#include <windows.h>

#include <vector>

#include "win32_windows.h"

namespace {

using ownedFind = ownedBy<HANDLE, FindClose>;

// What an entry is, from its listed attributes and, for what looks like a file, its own:
// a link to a folder is listed as a folder with the reparse flag, and under Wine a FIFO is
// listed as a plain file while asking for its own attributes fails.
readerEntryKind classify(DWORD listed, const std::wstring& fullPath) {
    // This test must come before the directory test: a linked folder carries both flags (0x400 and
    // 0x10), and taking it for a folder would let the walk go through the link.
    if (listed & FILE_ATTRIBUTE_REPARSE_POINT) return readerEntryKind::link;
    if (listed & FILE_ATTRIBUTE_DIRECTORY) return readerEntryKind::folder;
    if (listed & FILE_ATTRIBUTE_DEVICE) return readerEntryKind::other;
    // Only entries listed as plain files cost this second query. One that has vanished by now
    // becomes `other`, and one that has turned into a folder does too, so neither passes as a
    // file.
    DWORD own = GetFileAttributesW(fullPath.c_str());
    if (own == INVALID_FILE_ATTRIBUTES) return readerEntryKind::other;
    if (own & FILE_ATTRIBUTE_REPARSE_POINT) return readerEntryKind::link;
    if (own & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return readerEntryKind::other;
    return readerEntryKind::file;
}

bool notFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

class windowsBundleFolder final : public readerBundleFolder {
public:
    explicit windowsBundleFolder(std::string folder) : root_(std::move(folder)) {}

    result<readerEntryKind> examine(std::string_view path) override {
        std::wstring full = fullPath(path);
        WIN32_FIND_DATAW found{};
        ownedFind find(FindFirstFileExW(full.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
        if (!find) {
            if (notFound(GetLastError())) return readerEntryKind::missing;
            return lastSystemError();
        }
        return classify(found.dwFileAttributes, full);
    }

    status read(std::string_view path, const std::function<bool(std::string_view)>& piece) override {
        std::wstring full = fullPath(path);
        // Never open what is not a plain file: opening a FIFO could wait for a writer.
        DWORD attributes = GetFileAttributesW(full.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return lastSystemError();
        if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
            return fail("not a regular file");
        }
        ownedHandle file(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) return lastSystemError();
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
            return fail("not a regular file");
        }
        if (info.nNumberOfLinks != 1) return fail("more than one name");
        std::vector<char> buffer(1 << 16);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return lastSystemError();
            if (n == 0 || !piece(std::string_view(buffer.data(), n))) break;
        }
        held_.push_back(std::move(file));
        return {};
    }

    result<std::vector<readerBundleEntry>> list(std::string_view folder) override {
        std::wstring base = fullPath(folder);
        std::wstring pattern = base + L"\\*";
        WIN32_FIND_DATAW found{};
        ownedFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
        if (!find) return lastSystemError();
        std::vector<readerBundleEntry> entries;
        do {
            std::wstring name = found.cFileName;
            // In a do-while loop, `continue` goes to the condition, so the search still advances
            // past these two names.
            if (name == L"." || name == L"..") continue;
            entries.push_back({narrow(name), classify(found.dwFileAttributes, base + L"\\" + name)});
        } while (FindNextFileW(find.get(), &found));
        // FindNextFileW returns false on failure as well as at the end. Any other code fails the
        // listing, so that a partial one is not taken for complete.
        if (GetLastError() != ERROR_NO_MORE_FILES) return lastSystemError();
        return entries;
    }

private:
    std::wstring fullPath(std::string_view path) const {
        std::string full = root_;
        // The empty path leaves the root as it is, with no trailing separator.
        if (!path.empty()) full += "\\" + std::string(path);
        return wide(full);
    }

    std::string root_;
    std::vector<ownedHandle> held_;  // every file read, open without write or delete sharing
};

}  // namespace

std::unique_ptr<readerBundleFolder> windowsReaderBundleFolder(std::string folder) {
    return std::make_unique<windowsBundleFolder>(std::move(folder));
}
