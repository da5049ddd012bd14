// The reader bundle's manifest: the input is pinned as the build's digest, so every
// input reaches decoding and the entry checks against a small bundle in memory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "reader_bundle.h"
#include "sha256.h"

namespace {

class memoryBundle final : public readerBundleFolder {
public:
    std::map<std::string, std::string> files{
        {"Pellora.Reader.exe", "exe"}, {"worker.py", "py"}, {"python\\python.exe", "python"}};

    result<readerEntryKind> examine(std::string_view path) override {
        if (files.contains(std::string(path))) return readerEntryKind::file;
        if (path == "python") return readerEntryKind::folder;
        // A link that list does not show, so a manifest has to name it to reach the link case.
        if (path == "loop") return readerEntryKind::link;
        return readerEntryKind::missing;
    }
    status read(std::string_view path, const std::function<bool(std::string_view)>& piece) override {
        auto it = files.find(std::string(path));
        if (it == files.end()) return fail("missing");
        // The whole content goes over in one piece, so there is nothing left to stop and the
        // callback's answer is not needed.
        piece(it->second);
        return {};
    }
    result<std::vector<readerBundleEntry>> list(std::string_view folder) override {
        std::vector<readerBundleEntry> out;
        if (folder.empty()) {
            // The manifest is listed here although files has no such entry; manifestBundle answers
            // for it in examine and read.
            out = {{"manifest.json", readerEntryKind::file}, {"Pellora.Reader.exe", readerEntryKind::file},
                   {"worker.py", readerEntryKind::file}, {"python", readerEntryKind::folder}};
        } else if (folder == "python") {
            // Listed names are relative to the folder, while files holds the same file under its
            // full path with a backslash.
            out = {{"python.exe", readerEntryKind::file}};
        }
        return out;
    }
};

// Puts the fuzz input in place as manifest.json and passes every other path on to the fixed
// memoryBundle.
class manifestBundle final : public readerBundleFolder {
public:
    // Keeps a view and no copy, so the manifest bytes must outlive this object.
    explicit manifestBundle(std::string_view manifest) : manifest_(manifest) {}
    result<readerEntryKind> examine(std::string_view path) override {
        return path == "manifest.json" ? readerEntryKind::file : inner_.examine(path);
    }
    status read(std::string_view path, const std::function<bool(std::string_view)>& piece) override {
        // For the manifest, 10000 bytes arrive as 4096, 4096 and 1808. An empty one hands over no
        // piece and still succeeds, and a false answer from the callback ends the reading without
        // an error.
        if (path != "manifest.json") return inner_.read(path, piece);
        // In pieces, as a file is read.
        for (std::size_t at = 0; at < manifest_.size(); at += 4096)
            if (!piece(manifest_.substr(at, 4096))) break;
        return {};
    }
    result<std::vector<readerBundleEntry>> list(std::string_view folder) override { return inner_.list(folder); }

private:
    std::string_view manifest_;
    memoryBundle inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view manifest(reinterpret_cast<const char*>(data), size);
    manifestBundle bundle(manifest);
    (void)verifyReaderBundle(bundle, "staging", sha256Hex(manifest));
    return 0;
}
