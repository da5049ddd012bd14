/*
 * Answers the page's requests from a read-only set of files, held either in the executable or in a
 * developer folder. uiFS picks the source once, and callers then see only the pageFiles interface.
 * For each request answerAsset checks the host, decodes the path, reduces it to a plain relative
 * name, reads that file and builds the status, type and headers. Decoding has to come before the
 * name is reduced, so that escaped dots and slashes are treated like literal ones.
 */
#include "assets.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "files.h"
#include "format.h"
#include "url.h"

namespace {

// Holds views, not copies: the bytes behind the embedded entries must outlive this object. If a
// path occurs twice, the first entry is kept.
class builtInFiles final : public pageFiles {
public:
    explicit builtInFiles(std::span<const embeddedFile> files) {
        for (const auto& f : files) files_.emplace(f.path, f.data);
    }
    bool has(std::string_view name) const { return files_.contains(name); }
    result<std::string> readFile(std::string_view name) const override {
        auto it = files_.find(name);
        if (it == files_.end()) return fail(fmt("open %s: file does not exist", name));
        return std::string(it->second);
    }

private:
    std::map<std::string_view, std::string_view, std::less<>> files_;
};

// Reads from disk on each request, so an edited file shows up on the next load. Names are expected
// in the form assetName produces, with "." and ".." parts already resolved.
class folderFiles final : public pageFiles {
public:
    explicit folderFiles(std::string root) : root_(std::move(root)) {}
    result<std::string> readFile(std::string_view name) const override {
        // Names come from the page. Backslashes, drive colons and NULs mean something to the
        // file system that the "/" normalisation never saw, so they are refused here.
        if (name.empty() || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
            return fail(fmt("open %s: invalid name", name));
        std::filesystem::path path = fsPath(root_);
        std::size_t at = 0;
        // Appends the name one part at a time: "css/a.css" adds "css", then "a.css", and the
        // missing slash after the last part ends the loop.
        while (at <= name.size()) {
            auto slash = name.find('/', at);
            path /= fsPath(name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
            if (slash == std::string_view::npos) break;
            at = slash + 1;
        }
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path return false instead of
        // throwing.
        if (!std::filesystem::is_regular_file(path, ec)) return fail(fmt("open %s: not a file", name));
        return readWholeFile(pathText(path));
    }

private:
    std::string root_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes once, left to right: "%2F" gives 2 * 16 + 15 = 47, which is "/". A "+" stays a plus. An
// escape cut short by the end of the text, such as "%4", or one with a non-hex digit fails the
// whole path.
result<std::string> percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return fail("invalid URL escape");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

std::string pageOrigin() { return "http://" + std::string(pageHost); }

result<std::shared_ptr<const pageFiles>> uiFS(const envLookup& env, std::string_view buildDebug,
                                              std::span<const embeddedFile> builtIn) {
    std::string dir = env("PELLORA_UI_DIR");
    // All three conditions must hold; otherwise the folder setting is ignored without an error and
    // the built-in files are used.
    if (!dir.empty() && env("PELLORA_DEV") == "1" && buildDebug == "true") {
        std::error_code ec;
        if (!std::filesystem::is_directory(fsPath(dir), ec)) return fail(fmt("PELLORA_UI_DIR %q is not a folder", dir));
        return std::make_shared<const folderFiles>(dir);
    }
    auto files = std::make_shared<const builtInFiles>(builtIn);
    // Checked here so that a build without its start page fails at start-up, not at the first
    // request.
    if (!files->has("index.html")) return fail("the page files built into Pellora have no index.html");
    return files;
}

// Resolves the path as a stack of parts: "/a/./b/../c.js" pushes a and b, pops b and ends as
// "a/c.js". A ".." at the root has nothing to pop and is dropped, so the result cannot climb above
// the root. An empty result means the start page.
std::string assetName(std::string_view decodedPath) {
    std::vector<std::string_view> parts;
    // The parts are views into this string, so it must stay alive and unchanged until the name is
    // joined.
    std::string path = "/" + std::string(decodedPath);
    std::string_view rest = path;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string name;
    for (auto part : parts) {
        if (!name.empty()) name.push_back('/');
        name += part;
    }
    return name.empty() ? "index.html" : name;
}

std::string contentTypeFor(std::string_view name, const systemContentType& systemType) {
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    // A dot before the last slash belongs to a folder, as in "v1.2/readme", and is not an
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string_view ext = name.substr(dot);
    // The types the page depends on are fixed here, whatever the system has registered: with
    // nosniff set, a browser refuses scripts and style sheets served under a wrong type. The
    // comparison is case-sensitive, so ".HTML" goes to the system lookup.
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".png") return "image/png";
    std::string registered = systemType ? systemType(ext) : std::string();
    return registered.empty() ? "application/octet-stream" : registered;
}

std::string assetHeaders(std::string_view contentType) {
    return "Content-Type: " + std::string(contentType) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer";
}

std::optional<assetAnswer> answerAsset(std::string_view uri, const pageFiles& files, const systemContentType& systemType) {
    auto url = parseURL(uri);
    if (!url || url->hostPort() != pageHost) return std::nullopt;  // hostPort is lower case
    // A malformed escape gives no answer at all, unlike a missing file, which is answered with
    // 404.
    auto decoded = percentDecoded(url->path);
    if (!decoded) return std::nullopt;
    assetAnswer a;
    a.name = assetName(*decoded);
    auto data = files.readFile(a.name);
    if (!data) {
        a.status = 404;
        a.reason = "Not Found";
        a.contentType = "text/plain";
        a.body = "Not found";
    } else {
        a.status = 200;
        a.reason = "OK";
        a.contentType = contentTypeFor(a.name, systemType);
        // An empty file is still a 200 answer, but its body stays absent.
        if (!data->empty()) a.body = std::move(*data);
    }
    a.headers = assetHeaders(a.contentType);
    return a;
}
