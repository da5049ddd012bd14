#include "pe_imports.h"

#include <optional>

namespace {

struct reader {
    std::span<const std::uint8_t> bytes;

    std::optional<std::uint32_t> u16(std::size_t at) const {
        if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8;
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    }
};

struct section {
    std::uint32_t address = 0, rawSize = 0, rawOffset = 0;
};

// Where the byte at a relative virtual address lies in the file, and how many bytes of
// its section follow it there.
struct place {
    std::size_t offset = 0, left = 0;
};

std::optional<place> locate(const std::vector<section>& sections, std::uint32_t rva, std::size_t fileSize) {
    for (const auto& s : sections) {
        if (rva < s.address || rva - s.address >= s.rawSize) continue;
        std::size_t offset = std::size_t(s.rawOffset) + (rva - s.address);
        std::size_t end = std::size_t(s.rawOffset) + s.rawSize;
        if (end > fileSize || offset >= end) return std::nullopt;
        return place{offset, end - offset};
    }
    return std::nullopt;
}

constexpr std::uint32_t pe32 = 0x10b, pe32plus = 0x20b;
constexpr std::size_t importDirectory = 1;
constexpr std::size_t descriptorSize = 20;
constexpr std::size_t sectionHeaderSize = 40;

}  // namespace

result<std::vector<std::string>> importedLibraries(std::span<const std::uint8_t> image) {
    reader r{image};
    if (r.u16(0) != 0x5a4d) return fail("not a program file (no MZ header)");
    auto peAt = r.u32(0x3c);
    if (!peAt || r.u32(*peAt) != 0x00004550) return fail("not a PE image");
    std::size_t coff = std::size_t(*peAt) + 4;
    auto sectionCount = r.u16(coff + 2), optionalSize = r.u16(coff + 16);
    std::size_t optional = coff + 20;
    auto magic = r.u16(optional);
    if (!sectionCount || !optionalSize || !magic || (*magic != pe32 && *magic != pe32plus))
        return fail("the PE headers are cut short or of an unknown kind");
    std::size_t directories = optional + (*magic == pe32plus ? 112 : 96);
    auto directoryCount = r.u32(directories - 4);
    if (!directoryCount) return fail("the PE headers are cut short");
    if (*directoryCount <= importDirectory || directories + 8 * (importDirectory + 1) > optional + *optionalSize)
        return std::vector<std::string>{};
    auto importRva = r.u32(directories + 8 * importDirectory);
    if (!importRva) return fail("the PE headers are cut short");

    std::vector<section> sections;
    std::size_t table = optional + *optionalSize;
    for (std::uint32_t i = 0; i < *sectionCount; ++i) {
        std::size_t at = table + i * sectionHeaderSize;
        auto address = r.u32(at + 12), rawSize = r.u32(at + 16), rawOffset = r.u32(at + 20);
        if (!address || !rawSize || !rawOffset) return fail("the section table reaches past the file's end");
        sections.push_back({*address, *rawSize, *rawOffset});
    }
    if (*importRva == 0) return std::vector<std::string>{};

    std::vector<std::string> names;
    for (std::uint32_t rva = *importRva;; rva += descriptorSize) {
        auto where = locate(sections, rva, image.size());
        if (!where || where->left < descriptorSize) return fail("the import table reaches outside its section");
        bool last = true;
        for (std::size_t i = 0; i < descriptorSize; ++i) last = last && image[where->offset + i] == 0;
        if (last) break;
        if (names.size() == maxImportedLibraries) return fail("the import table names too many DLLs");
        auto nameRva = r.u32(where->offset + 12);
        auto name = locate(sections, *nameRva, image.size());
        if (!name) return fail("an imported DLL's name lies outside the file");
        std::string text;
        for (std::size_t i = 0;; ++i) {
            if (i == name->left || i > maxImportNameLength) return fail("an imported DLL's name has no end");
            char c = static_cast<char>(image[name->offset + i]);
            if (c == '\0') break;
            if (c < 0x20 || c > 0x7e) return fail("an imported DLL's name is not plain text");
            text.push_back(c);
        }
        if (text.empty()) return fail("an imported DLL has no name");
        names.push_back(std::move(text));
    }
    return names;
}

bool isApiSetName(std::string_view dll) {
    auto startsWith = [&](std::string_view prefix) {
        if (dll.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = dll[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return startsWith("api-ms-") || startsWith("ext-ms-");
}
