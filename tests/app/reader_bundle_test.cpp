#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "reader_bundle_posix.h"
#include "sha256.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

// A bundle on disk: files written as given, a manifest listing `listed` (path as written
// in the manifest → digest), and the digest a build would pin.
struct bundleOnDisk {
    testFolder dir;
    // The text last set, kept so that verify can pin its digest without reading the file back.
    std::string manifest;

    void put(const std::string& path, const std::string& bytes) {
        // Makes the folders on the way, so a case can put a file at any depth with one call.
        fs::create_directories(fs::path(dir.file(path)).parent_path());
        ASSERT_TRUE(writeWholeFile(dir.file(path), bytes));
    }
    void setManifest(std::string text) {
        manifest = std::move(text);
        ASSERT_TRUE(writeWholeFile(dir.file("manifest.json"), manifest));
    }
    status verify(std::string_view environment = "staging") {
        auto folder = posixReaderBundleFolder(dir.path());
        return verifyReaderBundle(*folder, environment, sha256Hex(manifest));
    }
};

// The digests are computed from these same strings, so contents can change without other edits.
// The paths can't: cases below look up and replace some of them by name.
const std::map<std::string, std::string> standardFiles = {
    {"Pellora.Reader.exe", "MZ launcher"},
    {"python/python.exe", "MZ python"},
    {"worker.py", "print('worker')\n"},
    {"assets/rapidocr/det.onnx", std::string(70000, 'x')},
};

// Takes a list of pairs and not a map, so that a case can list the same path twice or list a
// broken one.
nlohmann::json manifestFor(const std::vector<std::pair<std::string, std::string>>& entries,
                           const std::string& environment = "staging") {
    nlohmann::json files = nlohmann::json::array();
    // Each inner pair begins with a string, which makes nlohmann::json build an object with two
    // members and not nested arrays.
    for (const auto& [path, digest] : entries) files.push_back({{"path", path}, {"sha256", digest}});
    return {{"schemaVersion", 1}, {"environment", environment}, {"files", files}};
}

std::vector<std::pair<std::string, std::string>> standardEntries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [path, bytes] : standardFiles) out.push_back({path, sha256Hex(bytes)});
    return out;
}

// Turns success and failure into one text, so a single comparison covers both and a mismatch shows
// the actual error.
std::string verdict(const status& s) { return s ? "ok" : s.error().text; }

}  // namespace

TEST(readerBundleTest, refusalsInOrder) {
    using entries = std::vector<std::pair<std::string, std::string>>;
    struct bundleCase {
        const char* name;
        std::function<void(bundleOnDisk&, entries&)> change;  // before the manifest is written
        std::string want;
        std::string environment = "staging";
    };
    const std::string pythonDigest = sha256Hex(standardFiles.at("python/python.exe"));
    auto addEntry = [](std::string path, std::string digest) {
        return [=](bundleOnDisk&, entries& e) { e.push_back({path, digest}); };
    };
    auto replacePath = [](std::string from, std::string to) {
        return [=](bundleOnDisk&, entries& e) {
            for (auto& [p, d] : e)
                if (p == from) p = to;
        };
    };
    const bundleCase cases[] = {
        {"the bundle as built", [](bundleOnDisk&, entries&) {}, "ok"},
        {"production build", [](bundleOnDisk&, entries&) {}, "ok", "production"},
        {"demo build has no bundle", [](bundleOnDisk&, entries&) {}, "bundle_unavailable", "demo"},
        {"python listed twice, once in capitals", addEntry("PYTHON/Python.exe", pythonDigest), "bundle_invalid"},
        {"upper-case digest of the right contents",
         [&](bundleOnDisk&, entries& e) {
             for (auto& [p, d] : e)
                 if (p == "worker.py")
                     for (char& c : d) c = char(std::toupper(c));
         },
         "bundle_invalid"},
        {"a '.' part", replacePath("worker.py", "./worker.py"), "bundle_invalid"},
        {"an empty part", replacePath("python/python.exe", "python//python.exe"), "bundle_invalid"},
        {"backslashes written cleanly", replacePath("python/python.exe", "python\\python.exe"), "ok"},
        {"the path '.'", addEntry(".", pythonDigest), "bundle_invalid"},
        {"a '..' part", addEntry("../reader/worker.py", pythonDigest), "bundle_invalid"},
        {"absolute", replacePath("worker.py", "/worker.py"), "bundle_invalid"},
        {"a drive", addEntry("C:worker.py", pythonDigest), "bundle_invalid"},
        {"a trailing separator", replacePath("worker.py", "worker.py/"), "bundle_invalid"},
        {"an empty path", addEntry("", pythonDigest), "bundle_invalid"},
        {"digest of 63 digits", addEntry("extra.txt", std::string(63, 'a')), "bundle_invalid"},
        {"listed but missing", addEntry("missing.txt", pythonDigest), "bundle_invalid"},
        {"contents changed",
         [](bundleOnDisk& b, entries&) { b.put("worker.py", "print('changed')\n"); }, "bundle_invalid"},
        {"script not listed and not there, the interpreter still listed",
         [](bundleOnDisk& b, entries& e) {
             std::erase_if(e, [](auto& x) { return x.first == "worker.py"; });
             fs::remove(b.dir.file("worker.py"));
         },
         "bundle_invalid"},
        {"interpreter not listed and not there, the script still listed",
         [](bundleOnDisk& b, entries& e) {
             std::erase_if(e, [](auto& x) { return x.first == "python/python.exe"; });
             fs::remove(b.dir.file("python/python.exe"));
         },
         "bundle_invalid"},
        {"a native worker alone: neither interpreter nor script",
         [](bundleOnDisk& b, entries& e) {
             std::erase_if(e, [](auto& x) { return x.first == "worker.py" || x.first == "python/python.exe"; });
             fs::remove(b.dir.file("worker.py"));
             fs::remove_all(b.dir.file("python"));
         },
         "ok"},
        {"the worker program not listed and not there",
         [](bundleOnDisk& b, entries& e) {
             std::erase_if(e, [](auto& x) { return x.first == "Pellora.Reader.exe"; });
             fs::remove(b.dir.file("Pellora.Reader.exe"));
         },
         "bundle_invalid"},
        {"an unlisted file deep down", [](bundleOnDisk& b, entries&) { b.put("assets/rapidocr/x/notes.txt", "x"); },
         "bundle_invalid"},
        {"an unlisted copy of the manifest in a folder",
         [](bundleOnDisk& b, entries&) { b.put("assets/manifest.json", "{}"); }, "bundle_invalid"},
        {"extra empty folders", [](bundleOnDisk& b, entries&) { fs::create_directories(b.dir.file("cache/empty")); },
         "ok"},
        {"a listed link to a listed file",
         [](bundleOnDisk& b, entries& e) {
             fs::create_symlink(b.dir.file("worker.py"), b.dir.file("alias.py"));
             e.push_back({"alias.py", sha256Hex(standardFiles.at("worker.py"))});
         },
         "bundle_invalid"},
        {"an unlisted link to a folder",
         [](bundleOnDisk& b, entries&) { fs::create_directory_symlink(b.dir.file("python"), b.dir.file("py")); },
         "bundle_invalid"},
        {"a listed file reached through a folder link",
         [](bundleOnDisk& b, entries& e) {
             fs::create_directory_symlink(b.dir.file("python"), b.dir.file("py"));
             e.push_back({"py/python.exe", sha256Hex(standardFiles.at("python/python.exe"))});
         },
         "bundle_invalid"},
        {"a listed pipe is refused without waiting for a writer",
         [](bundleOnDisk& b, entries& e) {
             ASSERT_EQ(::mkfifo(b.dir.file("feed").c_str(), 0600), 0);
             e.push_back({"feed", sha256Hex("")});
         },
         "bundle_invalid"},
        {"an unlisted pipe", [](bundleOnDisk& b, entries&) { ASSERT_EQ(::mkfifo(b.dir.file("feed").c_str(), 0600), 0); },
         "bundle_invalid"},
        {"an empty file list", [](bundleOnDisk&, entries& e) { e.clear(); }, "bundle_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundleOnDisk b;
        for (const auto& [path, bytes] : standardFiles) b.put(path, bytes);
        entries e = standardEntries();
        c.change(b, e);
        b.setManifest(manifestFor(e, c.environment).dump());
        EXPECT_EQ(verdict(b.verify(c.environment)), c.want);
    }
}

TEST(readerBundleTest, manifestRefusals) {
    struct manifestCase {
        const char* name;
        std::function<std::string()> manifest;
        std::string want;
    };
    auto standard = [] { return manifestFor(standardEntries()); };
    // Builds a manifest that is right except for one field, which is replaced or, if absent,
    // added.
    auto with = [&](const char* key, nlohmann::json value) {
        return [=] {
            auto m = standard();
            m[key] = value;
            return m.dump();
        };
    };
    const std::string base = standard().dump();
    // Blanks after the JSON are allowed, so the padding changes nothing but the size: 4,194,304
    // bytes pass and one more is refused. Too large a manifest gives bundle_unavailable, unlike
    // the faults in its contents below it. The last case shows that anything but blanks after the
    // closing brace is refused.
    const manifestCase cases[] = {
        {"exactly 4,194,304 bytes", [&] { return base + std::string(4194304 - base.size(), ' '); }, "ok"},
        {"4,194,305 bytes", [&] { return base + std::string(4194305 - base.size(), ' '); }, "bundle_unavailable"},
        {"schema version 2", with("schemaVersion", 2), "bundle_invalid"},
        {"schema version as text", with("schemaVersion", "1"), "bundle_invalid"},
        {"another environment", with("environment", "production"), "bundle_invalid"},
        {"files not a list", with("files", "all"), "bundle_invalid"},
        {"an entry without a digest", with("files", nlohmann::json::array({{{"path", "worker.py"}}})), "bundle_invalid"},
        {"not JSON", [] { return std::string("{\"schemaVersion\":1,"); }, "bundle_invalid"},
        {"trailing text", [&] { return base + " x"; }, "bundle_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundleOnDisk b;
        for (const auto& [path, bytes] : standardFiles) b.put(path, bytes);
        b.setManifest(c.manifest());
        EXPECT_EQ(verdict(b.verify()), c.want);
    }
}

TEST(readerBundleTest, unreadableOrUnpinnedManifest) {
    bundleOnDisk b;
    for (const auto& [path, bytes] : standardFiles) b.put(path, bytes);
    auto folder = posixReaderBundleFolder(b.dir.path());
    // No manifest has been written yet, and the digest has the proper length, so the missing file
    // decides the verdict.
    EXPECT_EQ(verdict(verifyReaderBundle(*folder, "staging", std::string(64, 'a'))), "bundle_unavailable");

    b.setManifest(manifestFor(standardEntries()).dump());
    const std::string digest = sha256Hex(b.manifest);
    // A digest of 63 digits can't pin anything and counts as having none, even though the manifest
    // is readable. A full-length digest that doesn't match is a verdict on the manifest instead,
    // hence the other error text.
    EXPECT_EQ(verdict(verifyReaderBundle(*folder, "staging", digest.substr(1))), "bundle_unavailable");
    EXPECT_EQ(verdict(verifyReaderBundle(*folder, "staging", std::string(64, '0'))), "bundle_invalid");

    // A pipe in the manifest's place must not block the check.
    fs::remove(b.dir.file("manifest.json"));
    // Opening this for reading could wait for ever; the digest is the right one from before, so
    // only the kind of the file has changed.
    ASSERT_EQ(::mkfifo(b.dir.file("manifest.json").c_str(), 0600), 0);
    EXPECT_EQ(verdict(verifyReaderBundle(*folder, "staging", digest)), "bundle_unavailable");
}

// The list's size is checked before any entry: 50,000 entries reach the entry checks,
// 50,001 do not.
TEST(readerBundleTest, fileCountLimit) {
    // Passes each call on to a real folder and counts the entries examined, which makes visible
    // how far the check got.
    class countingFolder final : public readerBundleFolder {
    public:
        explicit countingFolder(std::unique_ptr<readerBundleFolder> inner) : inner_(std::move(inner)) {}
        result<readerEntryKind> examine(std::string_view path) override {
            // The manifest is not an entry; counting it could lift the counter above zero even
            // when the list is refused for its size.
            if (path != "manifest.json") ++entryChecks;
            return inner_->examine(path);
        }
        status read(std::string_view path, const std::function<bool(std::string_view)>& piece) override {
            return inner_->read(path, piece);
        }
        result<std::vector<readerBundleEntry>> list(std::string_view folder) override { return inner_->list(folder); }
        int entryChecks = 0;

    private:
        std::unique_ptr<readerBundleFolder> inner_;
    };
    const std::string digest = sha256Hex("f");
    for (int count : {50000, 50001}) {
        SCOPED_TRACE(count);
        bundleOnDisk b;
        b.put("f", "f");
        // The first entry is sound; the others repeat it (short, to stay under the size limit).
        std::string files = "{\"path\":\"f\",\"sha256\":\"" + digest + "\"}";
        // One repeat takes 25 bytes, so 50,000 come to about 1.25 million, well under 4,194,304.
        // With a full digest each would take 89 bytes, about 4.45 million in all, and the size
        // limit would be hit first.
        for (int i = 1; i < count; ++i) files += ",{\"path\":\"f\",\"sha256\":\"\"}";
        b.setManifest("{\"schemaVersion\":1,\"environment\":\"staging\",\"files\":[" + files + "]}");
        countingFolder folder(posixReaderBundleFolder(b.dir.path()));
        EXPECT_EQ(verdict(verifyReaderBundle(folder, "staging", sha256Hex(b.manifest))), "bundle_invalid");
        // Both lists are refused with the same text, so only the counter tells them apart: with
        // 50,000 entries at least one is examined before the refusal, with 50,001 none is.
        EXPECT_EQ(folder.entryChecks > 0, count == 50000);
    }
}
