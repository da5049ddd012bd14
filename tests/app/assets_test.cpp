/*
 * Checks how a request address becomes an answer made from the page's files. uiFS chooses the
 * source, either the embedded files or a developer folder, and answerAsset maps the address to a
 * file name, status, content type, headers and body. fixtureFiles is the embedded set, and
 * systemType supplies the type lookup that answerAsset is given, so results don't depend on the
 * machine. The bodies differ between sources, which lets a test tell from the text alone where a
 * page came from.
 */
#include "assets.h"

#include <gtest/gtest.h>

#include <map>

#include "files.h"
#include "test_folder.h"

namespace {

const embeddedFile fixtureFiles[] = {
    {"index.html", "<!DOCTYPE html><title>p</title>"},
    {"js/main.js", "import './app.js';"},
    {"js/app.JS", "upper"},
    {"css/desktop.css", "body{}"},
    {"assets/icon32.png", "\x89PNG"},
    {"assets/photo.jpg", "jpeg"},
    {"assets/data.bin", "bytes"},
    {"assets/README", "no extension"},
    {"vendor/lib.mjs", "export {}"},
    {"empty.txt", ""},
};

// Empty text means the extension is not registered; a file such as data.bin then goes out as
// application/octet-stream.
std::string systemType(std::string_view ext) {
    // The lookup is case-sensitive, so ".JS" matches only js/app.JS and shows that the extension
    // is passed on as written. std::less<> lets find take the string_view without building a
    // string.
    static const std::map<std::string, std::string, std::less<>> registered = {{".jpg", "image/jpeg"}, {".JS", "application/x-javascript"}};
    auto it = registered.find(ext);
    return it == registered.end() ? std::string() : it->second;
}

// With no variables set and debug "false", uiFS has only the embedded files to serve.
std::shared_ptr<const pageFiles> builtIn() {
    auto files = uiFS([](std::string_view) { return std::string(); }, "false", fixtureFiles);
    EXPECT_TRUE(files);
    return *files;
}

TEST(serveAssetTest, requestsOfThePageHostAreAnsweredFromThePageFiles) {
    struct requestCase {
        const char* uri;
        // A std::string rather than a C string, because one expected name holds a zero byte:
        // "index.html", the zero and ".png" make the 15 bytes given there.
        std::string name;
        int status;
        const char* contentType;
        // nullopt stands for an answer without a body, as expected for the empty file, which still
        // gets status 200.
        std::optional<std::string> body;
    };
    // The names show the order of clean-up: the query and fragment go, escapes are decoded, then
    // dots and repeated slashes are resolved. In js/%2e%2e/%2e%2e/css/desktop.css the first ".."
    // cancels js and the second stays at the root, leaving css/desktop.css. The host is compared
    // without regard to case, and a folder is answered like a missing file.
    const requestCase cases[] = {
        {"http://pellora.localhost/", "index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>p</title>"},
        {"http://pellora.localhost", "index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>p</title>"},
        {"http://PELLORA.LocalHost/index.html", "index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>p</title>"},
        {"http://pellora.localhost/js/../index.html", "index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>p</title>"},
        {"http://pellora.localhost/../../../index.html", "index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>p</title>"},
        {"http://pellora.localhost/js/%2e%2e/%2e%2e/css/desktop.css", "css/desktop.css", 200, "text/css; charset=utf-8", "body{}"},
        {"http://pellora.localhost//js///main.js?v=2#top", "js/main.js", 200, "text/javascript; charset=utf-8", "import './app.js';"},
        {"http://pellora.localhost/js/./main.js", "js/main.js", 200, "text/javascript; charset=utf-8", "import './app.js';"},
        {"http://pellora.localhost/vendor/lib.mjs", "vendor/lib.mjs", 200, "text/javascript; charset=utf-8", "export {}"},
        {"http://pellora.localhost/assets/icon32.png", "assets/icon32.png", 200, "image/png", "\x89PNG"},
        {"http://pellora.localhost/assets/photo.jpg", "assets/photo.jpg", 200, "image/jpeg", "jpeg"},
        {"http://pellora.localhost/js/app.JS", "js/app.JS", 200, "application/x-javascript", "upper"},
        {"http://pellora.localhost/assets/data.bin", "assets/data.bin", 200, "application/octet-stream", "bytes"},
        {"http://pellora.localhost/assets/README", "assets/README", 200, "application/octet-stream", "no extension"},
        {"http://pellora.localhost/empty.txt", "empty.txt", 200, "application/octet-stream", std::nullopt},
        {"http://pellora.localhost/js/", "js", 404, "text/plain", "Not found"},
        {"http://pellora.localhost/js", "js", 404, "text/plain", "Not found"},
        {"http://pellora.localhost/missing.js", "missing.js", 404, "text/plain", "Not found"},
        {"http://pellora.localhost/index.html%00.png", std::string("index.html\0.png", 15), 404, "text/plain", "Not found"},
    };
    auto files = builtIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto a = answerAsset(c.uri, *files, systemType);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->name, c.name);
        EXPECT_EQ(a->status, c.status);
        EXPECT_EQ(a->reason, c.status == 200 ? "OK" : "Not Found");
        EXPECT_EQ(a->contentType, c.contentType);
        EXPECT_EQ(a->body, c.body);
        // The headers are compared as one text, so their order counts, as do the line breaks
        // between them and the absence of one at the end.
        EXPECT_EQ(a->headers, "Content-Type: " + std::string(c.contentType) +
                                  "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer");
    }
}

// No answer at all differs from a 404: a 404 is for the page host's own missing files, while these
// addresses are left alone. The host must match as a whole, so a longer name that begins with it
// or an added port is refused, and %zz is not a valid escape.
TEST(serveAssetTest, requestsOfOtherHostsOrUnreadableURLsGetNoAnswer) {
    const char* uris[] = {
        "http://other.localhost/index.html",
        "http://pellora.localhost.evil.example/index.html",
        "http://pellora.localhost:8080/index.html",
        "http://user@other.localhost/index.html",
        "not a url",
        "http://pellora.localhost/%zz",
        "",
    };
    auto files = builtIn();
    for (auto uri : uris) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(answerAsset(uri, *files, systemType));
    }
}

TEST(uiFSTest, theDeveloperFolderServesOnlyInADebugBuildStartedForDevelopment) {
    testFolder dir;
    ASSERT_TRUE(writeWholeFile(dir.file("index.html"), "from disk"));
    struct envCase {
        const char* name;
        std::string uiDir;
        std::string dev;
        const char* debug;
        const char* expected;
    };
    // The first case meets all three conditions; each later one breaks exactly one of them, so a
    // fallback to the embedded page can be put down to that condition.
    const envCase cases[] = {
        {"debug build for development", dir.path(), "1", "true", "from disk"},
        {"release build ignores the variables", dir.path(), "1", "false", "<!DOCTYPE html><title>p</title>"},
        {"PELLORA_DEV must be exactly 1", dir.path(), "true", "true", "<!DOCTYPE html><title>p</title>"},
        {"no folder given", "", "1", "true", "<!DOCTYPE html><title>p</title>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = [&](std::string_view name) { return name == "PELLORA_UI_DIR" ? c.uiDir : name == "PELLORA_DEV" ? c.dev : ""; };
        auto files = uiFS(env, c.debug, fixtureFiles);
        ASSERT_TRUE(files);
        auto index = (*files)->readFile("index.html");
        ASSERT_TRUE(index);
        EXPECT_EQ(*index, c.expected);
    }
}

TEST(uiFSTest, theDeveloperFolderIsReadAtEachRequestAndKeepsRequestsInside) {
    testFolder dir;
    ASSERT_TRUE(writeWholeFile(dir.file("index.html"), "first"));
    // The folder must exist, or "js" and "js\..\index.html" would be refused merely because
    // nothing is there.
    std::filesystem::create_directories(fsPath(dir.file("js")));
    auto env = [&](std::string_view name) { return name == "PELLORA_UI_DIR" ? dir.path() : name == "PELLORA_DEV" ? "1" : ""; };
    auto files = uiFS(env, "true", fixtureFiles);
    ASSERT_TRUE(files);
    EXPECT_EQ(*(*files)->readFile("index.html"), "first");
    // The same files object is asked again after the rewrite, so a copy kept from the first read
    // would fail here.
    ASSERT_TRUE(writeWholeFile(dir.file("index.html"), "second"));
    EXPECT_EQ(*(*files)->readFile("index.html"), "second");
    // A folder, and names whose backslashes or drive colons a Windows file system would
    // follow out of the folder, are not files of the page.
    for (auto name : {"js", "..\\..\\secret.txt", "C:/secret.txt", "js\\..\\index.html"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE((*files)->readFile(name));
        auto a = answerAsset(std::string("http://pellora.localhost/") + name, **files, systemType);
        // Some of these names may make the address itself unreadable, which gives no answer; if
        // there is one, it has to be a 404.
        if (a) {
            EXPECT_EQ(a->status, 404);
        }
    }
}

TEST(uiFSTest, failsWhenThePageIsMissing) {
    // Other files being present is not enough: without index.html there is no page to start from.
    const embeddedFile noIndex[] = {{"js/main.js", "x"}};
    auto none = [](std::string_view) { return std::string(); };
    EXPECT_FALSE(uiFS(none, "false", noIndex));
    // A developer folder that was asked for but doesn't exist is an error, not a reason to fall
    // back to fixtureFiles, which would hide a mistyped path.
    auto missingFolder = [](std::string_view name) {
        return name == "PELLORA_UI_DIR" ? std::string("/nonexistent/pellora-ui") : name == "PELLORA_DEV" ? "1" : "";
    };
    auto files = uiFS(missingFolder, "true", fixtureFiles);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().text, "PELLORA_UI_DIR \"/nonexistent/pellora-ui\" is not a folder");
}

}  // namespace
