#pragma once
// The reader bundle on a POSIX file system (the native build: tests and benchmarks).
#include <memory>
#include <string>

#include "reader_bundle.h"

#ifndef _WIN32
std::unique_ptr<readerBundleFolder> posixReaderBundleFolder(std::string folder);
#endif
