#pragma once
// A shared library opened at run time (a DLL on Windows, a .so here): the one seam between
// the recognition code and the platform's loader.
#include <memory>
#include <string>

#include "result.h"

class sharedLibrary {
public:
    virtual ~sharedLibrary() = default;
    // The address of an exported function, or null when the library has none of that name.
    virtual void* symbol(const char* name) = 0;
};

// Opens the library at `path` (UTF-8), with its own folder searched for what it depends on.
result<std::unique_ptr<sharedLibrary>> openSharedLibrary(const std::string& path);
