#pragma once
// The files of the reader bundle as the worker checks them before it loads the runtime
// from the bundle's folder: the host verified every listed file before the worker
// started and holds them against change, but files can still be added to the folder
// afterwards, and a DLL added there could be loaded into the worker.
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The paths manifest.json lists ("files", each with its "path": relative to the bundle,
// "/" between parts). A text that is not such a manifest is refused.
result<std::vector<std::string>> manifestFiles(std::string_view manifestText);

// The files found in the folder (paths relative to it, "\" or "/" between parts) that the
// manifest does not list, manifest.json itself excepted. Names are compared as Windows
// compares them: letters without case.
std::vector<std::string> unlistedFiles(const std::vector<std::string>& listed, const std::vector<std::string>& present);

// Whether the manifest lists `name` (a file directly in the bundle's folder).
bool listsFile(const std::vector<std::string>& listed, std::string_view name);
