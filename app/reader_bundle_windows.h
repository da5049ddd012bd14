#pragma once
// The reader bundle folder through the Windows file calls, for the bundle verification.
#include <memory>
#include <string>

#include "reader_bundle.h"

std::unique_ptr<readerBundleFolder> windowsReaderBundleFolder(std::string folder);
