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

result<std::unique_ptr<sharedLibrary>> openSharedLibrary(const std::string& path) {
    std::u16string wide = utf16(path);
    // The library's own folder first for what it loads in turn, never the current folder.
    HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) return fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    return std::make_unique<windowsLibrary>(module);
}
