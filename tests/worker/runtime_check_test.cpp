// What the worker checks before it loads the recognition runtime from its bundle: the
// DLLs a program file imports, and the bundle folder's files against its manifest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "bundle_listing.h"
#include "files.h"
#include "ocr_assets.h"
#include "pe_imports.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// A 64-bit DLL of one section that holds its import table: a descriptor per name, the
// closing empty one, then the names.
struct peImage {
    static constexpr std::uint32_t sectionRva = 0x1000, sectionOffset = 0x200;
    std::vector<std::uint8_t> bytes;
    std::size_t importDirectoryAt = 0;  // where the import directory's address is written
    std::vector<std::size_t> nameAt;    // file offsets of the names

    explicit peImage(const std::vector<std::string>& names) {
        std::size_t descriptors = (names.size() + 1) * 20;
        std::size_t nameBytes = 0;
        for (const auto& n : names) nameBytes += n.size() + 1;
        std::uint32_t rawSize = std::uint32_t((descriptors + nameBytes + 0x1ff) & ~std::size_t(0x1ff));
        bytes.assign(sectionOffset + rawSize, 0);
        put16(bytes, 0, 0x5a4d);
        put32(bytes, 0x3c, 0x40);
        put32(bytes, 0x40, 0x00004550);
        std::size_t coff = 0x44, optional = coff + 20;
        put16(bytes, coff, 0x8664);
        put16(bytes, coff + 2, 1);
        put16(bytes, coff + 16, 240);
        put16(bytes, optional, 0x20b);
        put32(bytes, optional + 108, 16);
        importDirectoryAt = optional + 112 + 8;
        put32(bytes, importDirectoryAt, sectionRva);
        put32(bytes, importDirectoryAt + 4, std::uint32_t(descriptors));
        std::size_t section = optional + 240;
        std::memcpy(&bytes[section], ".idata", 6);
        put32(bytes, section + 8, rawSize);
        put32(bytes, section + 12, sectionRva);
        put32(bytes, section + 16, rawSize);
        put32(bytes, section + 20, sectionOffset);
        std::size_t name = descriptors;
        for (std::size_t i = 0; i < names.size(); ++i) {
            put32(bytes, sectionOffset + i * 20 + 12, sectionRva + std::uint32_t(name));
            nameAt.push_back(sectionOffset + name);
            std::memcpy(&bytes[sectionOffset + name], names[i].data(), names[i].size());
            name += names[i].size() + 1;
        }
    }
};

std::vector<std::string> numberedNames(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back("d" + std::to_string(i) + ".dll");
    return names;
}

TEST(runtimeImports, theImportTableIsReadWithinTheFileOrRefused) {
    struct importCase {
        const char* what;
        std::vector<std::uint8_t> image;
        bool read;
        std::size_t count = 0;
    };
    std::vector<importCase> cases;
    auto two = [] { return peImage({"MSVCP140.dll", "KERNEL32.dll"}); };
    cases.push_back({"two DLLs", two().bytes, true, 2});
    {
        auto image = two();
        put32(image.bytes, image.importDirectoryAt, 0);
        cases.push_back({"no import table", image.bytes, true, 0});
    }
    {
        auto image = two();
        image.bytes.resize(image.nameAt[1] + 3);
        cases.push_back({"cut short in a name", image.bytes, false});
    }
    {
        auto image = two();
        put32(image.bytes, peImage::sectionOffset + 12, 0x7fff0000);
        cases.push_back({"a name outside every section", image.bytes, false});
    }
    {
        auto image = two();
        put32(image.bytes, image.importDirectoryAt, 0x900);
        cases.push_back({"a table outside every section", image.bytes, false});
    }
    {
        auto image = two();
        image.bytes[image.nameAt[0] + 2] = 0x07;
        cases.push_back({"a name with a control character", image.bytes, false});
    }
    {
        auto image = peImage({"x.dll"});
        std::fill(image.bytes.begin() + long(image.nameAt[0]), image.bytes.end(), 'a');
        cases.push_back({"a name running to the section's end", image.bytes, false});
    }
    cases.push_back({"a name of the longest length", peImage({std::string(maxImportNameLength, 'n')}).bytes, true, 1});
    cases.push_back({"a name one longer", peImage({std::string(maxImportNameLength + 1, 'n')}).bytes, false});
    cases.push_back({"as many DLLs as allowed", peImage(numberedNames(maxImportedLibraries)).bytes, true,
                     maxImportedLibraries});
    cases.push_back({"one DLL more", peImage(numberedNames(maxImportedLibraries + 1)).bytes, false});
    {
        auto image = two();
        image.bytes[0] = 'X';
        cases.push_back({"no MZ header", image.bytes, false});
    }
    {
        auto image = two();
        put32(image.bytes, 0x3c, 0xfffffff0);
        cases.push_back({"a PE header past the end", image.bytes, false});
    }
    {
        auto image = two();
        image.bytes.resize(0x100);
        cases.push_back({"a section table cut short", image.bytes, false});
    }
    for (const auto& c : cases) {
        auto names = importedLibraries(c.image);
        EXPECT_EQ(names.has_value(), c.read) << c.what;
        if (names && c.read) {
            EXPECT_EQ(names->size(), c.count) << c.what;
        }
    }
    auto names = importedLibraries(two().bytes);
    ASSERT_TRUE(names);
    EXPECT_THAT(*names, ElementsAre("MSVCP140.dll", "KERNEL32.dll"));
}

TEST(runtimeImports, theShippedRuntimeNeedsTheVisualCppRuntimeAndApiSetsAreNotFiles) {
    auto dll = readWholeFile(nodeModules() + "/onnxruntime-node/bin/napi-v6/win32/x64/onnxruntime.dll");
    ASSERT_TRUE(dll) << "the project's set-up installs the Windows runtime too";
    auto names = importedLibraries(std::span(reinterpret_cast<const std::uint8_t*>(dll->data()), dll->size()));
    ASSERT_TRUE(names) << names.error().text;
    EXPECT_THAT(*names, ::testing::IsSupersetOf({"VCRUNTIME140.dll", "MSVCP140.dll", "KERNEL32.dll"}));
    EXPECT_THAT(*names, ::testing::Not(::testing::Contains("DirectML.dll"))) << "loaded only when used";

    EXPECT_TRUE(isApiSetName("api-ms-win-crt-heap-l1-1-0.dll"));
    EXPECT_TRUE(isApiSetName("API-MS-Win-Core-Synch-l1-2-0.dll"));
    EXPECT_TRUE(isApiSetName("ext-ms-win-ntuser-window-l1-1-0.dll"));
    EXPECT_FALSE(isApiSetName("api-ms.dll"));
    EXPECT_FALSE(isApiSetName("VCRUNTIME140.dll"));
}

constexpr const char* manifest = R"({
  "schemaVersion": 1,
  "environment": "staging",
  "files": [
    {"path": "Pellora.Reader.exe", "sha256": "00"},
    {"path": "assets/rapidocr/ppocr_keys_v1.txt", "sha256": "00"},
    {"path": "onnxruntime.dll", "sha256": "00"}
  ]
}
)";

TEST(bundleListing, onlyFilesTheManifestListsMayBeInTheFolder) {
    auto listed = manifestFiles(manifest);
    ASSERT_TRUE(listed) << listed.error().text;
    EXPECT_THAT(*listed, ElementsAre("Pellora.Reader.exe", "assets/rapidocr/ppocr_keys_v1.txt", "onnxruntime.dll"));
    const struct {
        const char* what;
        std::vector<std::string> present;
        std::vector<std::string> unlisted;
    } cases[] = {
        {"as built", {"Pellora.Reader.exe", "manifest.json", "onnxruntime.dll", "assets\\rapidocr\\ppocr_keys_v1.txt"}, {}},
        {"names in another case", {"PELLORA.READER.EXE", "Assets\\RapidOCR\\PPOCR_KEYS_V1.TXT"}, {}},
        {"a DLL added", {"onnxruntime.dll", "dxgi.dll", "version.dll"}, {"dxgi.dll", "version.dll"}},
        {"any other file added", {"notes.txt"}, {"notes.txt"}},
        {"a listed name in another folder", {"assets\\onnxruntime.dll"}, {"assets\\onnxruntime.dll"}},
        {"a manifest in a subfolder", {"assets\\manifest.json"}, {"assets\\manifest.json"}},
    };
    for (const auto& c : cases) EXPECT_EQ(unlistedFiles(*listed, c.present), c.unlisted) << c.what;
    EXPECT_TRUE(listsFile(*listed, "ONNXRUNTIME.DLL"));
    EXPECT_FALSE(listsFile(*listed, "ppocr_keys_v1.txt")) << "only at its own path";

    for (const char* broken : {"", "[]", R"({"files":{}})", R"({"files":[{"sha256":"00"}]})", R"({"files":[{"path":""}]})",
                               R"({"files":[{"path":5}]})", R"({"files":[],"files":[]})"})
        EXPECT_FALSE(manifestFiles(broken)) << broken;
    EXPECT_THAT(*manifestFiles(R"({"files":[]})"), IsEmpty());
}

}  // namespace
