#pragma once
#include <cstddef>
#include <string_view>

// The page's files, built into the executable from ui/ (paths relative to it, with "/").
struct embeddedFile {
    std::string_view path;
    std::string_view data;
};

extern const embeddedFile uiFiles[];
extern const std::size_t uiFileCount;
