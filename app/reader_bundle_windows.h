#pragma once
// The reader bundle folder through the Windows file calls, for the bundle verification.
#include <memory>
#include <string>

#include "reader_bundle.h"

// Every file the folder reads stays open, shared for reading only, for as long as the
// folder lives: once verified, the worker's program and everything it loads can be
// neither written, replaced nor removed until the folder is let go.
std::unique_ptr<readerBundleFolder> windowsReaderBundleFolder(std::string folder);
