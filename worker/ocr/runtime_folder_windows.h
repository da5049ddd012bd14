#pragma once
// What is checked before the recognition runtime is loaded from the bundle's folder.
//
// Decisions:
// - The folder holds only files the bundle's manifest (manifest.json beside the worker)
//   lists: a file added after the host verified the bundle, whatever its name, keeps the
//   runtime from loading. So does a missing or unreadable manifest, and a link or junction
//   anywhere in the folder.
// - Every DLL the runtime imports must be found: an API set (the loader maps it itself),
//   a DLL of the system folder, or a file the manifest lists beside the runtime. The first
//   one missing is named; the Microsoft Visual C++ runtime is what a machine usually lacks.
// - The runtime's own imports are then looked up in the system folder only, or in the
//   system folder and its own when the manifest lists another DLL there.
#include <string>

#include "ocr_engine.h"

struct runtimeFolderCheck {
    bool besideItToo = false;  // the manifest lists other DLLs in the runtime's folder
};

// `folder` is the bundle's folder (that of the worker), `runtime` the runtime's file name
// in it.
std::expected<runtimeFolderCheck, ocrOpenFailure> checkRuntimeFolder(const std::string& folder,
                                                                     const std::string& runtime);

// The engine on the runtime `runtime` of the bundle's folder, once the folder and the
// runtime's imports passed their check, with the models of `modelFolder`.
std::expected<std::unique_ptr<ocrEngine>, ocrOpenFailure> openBundledEngine(const std::string& folder,
                                                                            const std::string& runtime,
                                                                            const std::string& modelFolder,
                                                                            int threads);
