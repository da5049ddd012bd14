#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

fs::path fsPath(std::string_view utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathText(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

std::FILE* openFile(std::string_view path, bool append, bool truncate) {
#ifdef _WIN32
    return _wfopen(fsPath(path).c_str(), append ? L"ab" : (truncate ? L"wb" : L"rb"));
#else
    if (!append && !truncate) return std::fopen(std::string(path).c_str(), "rb");
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(std::string(path).c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
    if (!f) ::close(fd);
    return f;
#endif
}

}  // namespace

result<std::string> readWholeFile(std::string_view path) {
    std::FILE* f = openFile(path, false, false);
    if (!f) return fail("open " + std::string(path) + ": " + std::strerror(errno));
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return fail("read " + std::string(path) + ": read error");
    return out;
}

status writeWholeFile(std::string_view path, std::string_view data) {
    std::FILE* f = openFile(path, false, true);
    if (!f) return fail("open " + std::string(path) + ": " + std::strerror(errno));
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return fail("write " + std::string(path) + ": " + std::strerror(errno));
    return {};
}

std::FILE* openForAppend(std::string_view path) { return openFile(path, true, false); }

status replaceFileAtomically(std::string_view path, std::string_view data) {
    std::string tmp = std::string(path) + ".tmp";
    if (auto w = writeWholeFile(tmp, data); !w) return w;
    if (auto r = renameReplacing(tmp, path); !r) {
        std::error_code ec;
        fs::remove(fsPath(tmp), ec);
        return r;
    }
    return {};
}

std::int64_t fileSize(std::string_view path) {
    std::error_code ec;
    auto size = fs::file_size(fsPath(path), ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

std::int64_t openFileSize(std::FILE* file) {
#ifdef _WIN32
    return _filelengthi64(_fileno(file));
#else
    struct stat info{};
    return ::fstat(fileno(file), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
#endif
}

status renameReplacing(std::string_view from, std::string_view to) {
    std::error_code ec;
    fs::rename(fsPath(from), fsPath(to), ec);
    if (!ec) return {};
    auto failed = [&](const std::error_code& why) { return fail("rename " + std::string(from) + ": " + why.message()); };
    // Some platforms refuse to rename over an existing file. Move the old file aside rather
    // than deleting it, so a rename that still fails puts it back instead of losing it.
    std::error_code probe;
    if (!fs::is_regular_file(fsPath(to), probe)) return failed(ec);
    const fs::path aside = fsPath(std::string(to) + ".old");
    fs::remove(aside, probe);
    if (fs::rename(fsPath(to), aside, probe); probe) return failed(ec);
    std::error_code second;
    fs::rename(fsPath(from), fsPath(to), second);
    if (second) {
        fs::rename(aside, fsPath(to), probe);
        return failed(second);
    }
    fs::remove(aside, probe);
    return {};
}
