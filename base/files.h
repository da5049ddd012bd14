#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

// Paths inside the program are UTF-8 text; these helpers turn them into file-system paths.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& p);

// Whole-file helpers. Files the program creates are readable and writable by the owner only.
result<std::string> readWholeFile(std::string_view path);
status writeWholeFile(std::string_view path, std::string_view data);
// The file opened for appending (created when absent), or null; the caller closes it.
std::FILE* openForAppend(std::string_view path);
// Writes "<path>.tmp" and renames it over `path`, so readers never see half a file.
status replaceFileAtomically(std::string_view path, std::string_view data);
// Size in bytes, or -1 when the file cannot be queried.
std::int64_t fileSize(std::string_view path);
// The size of an open file, what the caller wrote and flushed included; -1 when it cannot be queried.
std::int64_t openFileSize(std::FILE* file);
// Renames, replacing an existing file of the new name.
status renameReplacing(std::string_view from, std::string_view to);
