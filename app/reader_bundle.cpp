#include "reader_bundle.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "sha256.h"

namespace {

const char* const bundleInvalid = "bundle_invalid";
const char* const bundleUnavailable = "bundle_unavailable";

struct manifestFile {
    std::string path;
    std::string sha256;
};

std::string backslashForm(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Folds A to Z only, byte by byte, so the result does not depend on the locale and the bytes of
// other UTF-8 letters pass through unchanged.
std::string foldCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Relative, and already in its lexically cleaned form: no empty, "." or ".." part (so
// no leading, doubled or trailing separator), no drive or stream ":".
bool cleanRelativePath(std::string_view path) {
    if (path.empty() || path.find(':') != std::string_view::npos) return false;
    // Splits on "\" only, so the caller must have converted "/" first. In "a\..\b" the second part
    // is ".." and fails; in "a\" the search resumes at the end of the text, where the empty part
    // fails.
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = path.find('\\', at);
        const std::string_view part = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        at = end + 1;
    }
}

std::optional<std::vector<manifestFile>> decodeManifest(std::string_view text, std::string_view environment) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto version = doc.find("schemaVersion");
    // The type is tested before the value, so 1.0 and "1" are refused along with other versions.
    if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
    const auto env = doc.find("environment");
    if (env == doc.end() || !env->is_string() || env->get_ref<const std::string&>() != environment) return std::nullopt;
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array()) return std::nullopt;
    std::vector<manifestFile> out;
    out.reserve(files->size());
    // One malformed entry rejects the whole manifest. The path and digest are only known to be
    // strings here; checkListedFiles judges their content.
    for (const auto& f : *files) {
        if (!f.is_object()) return std::nullopt;
        const auto path = f.find("path"), sha = f.find("sha256");
        if (path == f.end() || !path->is_string() || sha == f.end() || !sha->is_string()) return std::nullopt;
        out.push_back({path->get<std::string>(), sha->get<std::string>()});
    }
    return out;
}

// Every folder on the way must be a real folder, so a link in the middle of a path
// cannot lead the read elsewhere; the entry itself must be a regular file.
bool regularFileAt(readerBundleFolder& bundle, const std::string& path, std::unordered_set<std::string>& folders) {
    // For "python\lib\a.py" this examines "python", then "python\lib". Folders that pass are
    // remembered in `folders`, so a second file beside it needs only its own examination.
    for (std::size_t sep = path.find('\\'); sep != std::string::npos; sep = path.find('\\', sep + 1)) {
        std::string folder = path.substr(0, sep);
        if (folders.contains(folder)) continue;
        auto kind = bundle.examine(folder);
        if (!kind || *kind != readerEntryKind::folder) return false;
        folders.insert(std::move(folder));
    }
    auto kind = bundle.examine(path);
    return kind && *kind == readerEntryKind::file;
}

bool contentMatches(readerBundleFolder& bundle, const std::string& path, const std::string& digest) {
    sha256Hasher hasher;
    auto read = bundle.read(path, [&](std::string_view piece) {
        hasher.update(piece);
        return true;
    });
    // The digests are compared as exact text, so the manifest must spell its digest as hexLower
    // does. A read that fails partway never counts as a match.
    return read && hexLower(hasher.finish()) == digest;
}

status checkListedFiles(readerBundleFolder& bundle, const std::vector<manifestFile>& files,
                        std::unordered_set<std::string>& listed) {
    std::unordered_set<std::string> folders;
    for (const auto& f : files) {
        const std::string path = backslashForm(f.path);
        if (!cleanRelativePath(path)) return fail(bundleInvalid);
        // The insert fails on a duplicate: "Lib/A.py" and "lib\a.py" both become "lib\a.py", and
        // the second one rejects the bundle.
        if (!listed.insert(foldCase(path)).second) return fail(bundleInvalid);
        if (f.sha256.size() != 64) return fail(bundleInvalid);
        if (!regularFileAt(bundle, path, folders)) return fail(bundleInvalid);
        if (!contentMatches(bundle, path, f.sha256)) return fail(bundleInvalid);
    }
    return {};
}

// Nothing in the folder but the manifest and what it lists; folders may be empty.
status checkNothingUnlisted(readerBundleFolder& bundle, const std::unordered_set<std::string>& listed) {
    // Folders still to visit, as a stack; the empty path starts the walk at the bundle itself.
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        auto entries = bundle.list(folder);
        if (!entries) return fail(bundleInvalid);
        for (const auto& e : *entries) {
            const std::string path = folder.empty() ? e.name : folder + "\\" + e.name;
            switch (e.kind) {
            case readerEntryKind::folder:
                pending.push_back(path);
                break;
            case readerEntryKind::file:
                // The manifest is exempt only at the top and in this exact spelling;
                // "sub\manifest.json" has to be listed like other files.
                if (path != "manifest.json" && !listed.contains(foldCase(path))) return fail(bundleInvalid);
                break;
            default:  // links, pipes, devices and entries that vanished while listed
                return fail(bundleInvalid);
            }
        }
    }
    return {};
}

}  // namespace

status verifyReaderBundle(readerBundleFolder& bundle, std::string_view environment, std::string_view manifestDigest) {
    if ((environment != "staging" && environment != "production") || manifestDigest.size() != 64)
        return fail(bundleUnavailable);

    auto manifestKind = bundle.examine("manifest.json");
    if (!manifestKind || *manifestKind != readerEntryKind::file) return fail(bundleUnavailable);
    std::string manifest;
    bool tooLarge = false;
    auto read = bundle.read("manifest.json", [&](std::string_view piece) {
        if (piece.size() > readerManifestLimit - manifest.size()) {
            tooLarge = true;
            return false;
        }
        manifest.append(piece);
        return true;
    });
    if (!read || tooLarge) return fail(bundleUnavailable);

    if (sha256Hex(manifest) != manifestDigest) return fail(bundleInvalid);
    auto files = decodeManifest(manifest, environment);
    if (!files || files->empty() || files->size() > readerManifestMostFiles) return fail(bundleInvalid);

    std::unordered_set<std::string> listed;
    if (auto checked = checkListedFiles(bundle, *files, listed); !checked) return checked;
    // The worker is native: its program must be listed. A bundle that carries an
    // interpreter carries its script too, and the other way round.
    if (!listed.contains("pellora.reader.exe") || listed.contains("python\\python.exe") != listed.contains("worker.py"))
        return fail(bundleInvalid);
    return checkNothingUnlisted(bundle, listed);
}
