// openSharedLibrary for the native build (tests and benchmarks); the Windows build has
// shared_library_windows.cpp.
#ifndef _WIN32
#include <dlfcn.h>

#include "shared_library.h"

namespace {

class posixLibrary final : public sharedLibrary {
public:
    explicit posixLibrary(void* handle) : handle_(handle) {}
    ~posixLibrary() override { ::dlclose(handle_); }
    posixLibrary(const posixLibrary&) = delete;
    posixLibrary& operator=(const posixLibrary&) = delete;

    void* symbol(const char* name) override { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

}  // namespace

result<std::unique_ptr<sharedLibrary>> openSharedLibrary(const std::string& path, dependencySearch) {
    // Never unmapped: what a library keeps in its globals after its last object is
    // released (ONNX Runtime's logging and thread-pool state) stays reachable.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = ::dlerror();
        return fail("cannot load " + path + (why ? std::string(": ") + why : std::string()));
    }
    return std::make_unique<posixLibrary>(handle);
}
#endif
