#pragma once
// The DLLs a Windows program file names in its import directory, read from its bytes
// without loading it: what must be found on the machine before the system will load it.
// Delay-loaded imports are not among them (they load when first used, if ever).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// The imported DLL names in table order, as written. A file that is not a PE image, or
// whose headers, sections or import table reach outside the file, is refused; so is one
// naming more than maxImportedLibraries DLLs or a name longer than maxImportNameLength.
result<std::vector<std::string>> importedLibraries(std::span<const std::uint8_t> image);

inline constexpr std::size_t maxImportedLibraries = 1024;
inline constexpr std::size_t maxImportNameLength = 255;

// True for the names of API sets ("api-ms-win-…", "ext-ms-…"): contracts the loader maps
// to system DLLs itself, not files to be found.
bool isApiSetName(std::string_view dll);
