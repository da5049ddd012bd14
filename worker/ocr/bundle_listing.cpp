#include "bundle_listing.h"

#include <unordered_set>

#include "reader_json.h"

namespace {

// "/" between parts and ASCII letters in lower case: the form two paths are compared in.
// (Names beyond ASCII are compared as written; the bundle's files have ASCII names.)
std::string comparable(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

result<std::vector<std::string>> manifestFiles(std::string_view manifestText) {
    auto manifest = parseReaderJSON(manifestText);
    if (!manifest || !manifest->is_object()) return fail("manifest.json is not a JSON object");
    auto files = manifest->find("files");
    if (files == manifest->end() || !files->is_array()) return fail("manifest.json lists no files");
    std::vector<std::string> paths;
    for (const auto& file : *files) {
        if (!file.is_object() || !file.contains("path") || !file["path"].is_string() ||
            file["path"].get_ref<const std::string&>().empty())
            return fail("manifest.json has a file without a path");
        paths.push_back(file["path"].get<std::string>());
    }
    return paths;
}

std::vector<std::string> unlistedFiles(const std::vector<std::string>& listed, const std::vector<std::string>& present) {
    std::unordered_set<std::string> known{"manifest.json"};
    for (const auto& path : listed) known.insert(comparable(path));
    std::vector<std::string> extra;
    for (const auto& path : present)
        if (!known.contains(comparable(path))) extra.push_back(path);
    return extra;
}

bool listsFile(const std::vector<std::string>& listed, std::string_view name) {
    std::string wanted = comparable(name);
    for (const auto& path : listed)
        if (comparable(path) == wanted) return true;
    return false;
}
