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

// Where the DLLs a Windows library imports are looked for: the system folder alone, or
// the library's own folder too (elsewhere the platform's loader decides).
enum class dependencySearch { systemFolder, systemAndOwnFolder };

// Opens the library at `path` (UTF-8, a full path).
result<std::unique_ptr<sharedLibrary>> openSharedLibrary(const std::string& path,
                                                         dependencySearch search = dependencySearch::systemFolder);
