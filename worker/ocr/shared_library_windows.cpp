#include <windows.h>

#include "shared_library.h"
#include "utf.h"

namespace {

class windowsLibrary final : public sharedLibrary {
public:
    explicit windowsLibrary(HMODULE module) : module_(module) {}
    ~windowsLibrary() override { FreeLibrary(module_); }
    windowsLibrary(const windowsLibrary&) = delete;
    windowsLibrary& operator=(const windowsLibrary&) = delete;

    void* symbol(const char* name) override {
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    }

private:
    HMODULE module_;
};

}  // namespace

result<std::unique_ptr<sharedLibrary>> openSharedLibrary(const std::string& path, dependencySearch search) {
    std::u16string wide = utf16(path);
    // Never the program's or the current folder, nor the PATH: a DLL placed in a folder we
    // do not control must not be loaded by the library's imports.
    DWORD flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (search == dependencySearch::systemAndOwnFolder) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, flags);
    if (!module) return fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    return std::make_unique<windowsLibrary>(module);
}
