// The trace folder on disk. Files are created with an exclusive open, so an existing
// trace file is never opened, let alone overwritten.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "files.h"
#include "reader_trace.h"

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// On failure this returns -1 and leaves the cause in errno, which createNew reads straight
// afterwards; a call placed between the two could overwrite it.
int openNew(const fs::path& path) {
#ifdef _WIN32
    int fd = -1;
    // Binary mode stops newline translation, so the bytes on disk are exactly those passed to
    // write. While the file is open, others may read it but not write it.
    _wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
              _S_IREAD | _S_IWRITE);
    return fd;
#else
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
#endif
}

class diskFile final : public readerTraceFolder::file {
public:
    explicit diskFile(int fd) : fd_(fd) {}
    // Covers a file dropped before an explicit close. The status is lost here, so a caller that
    // must know the data was written calls close itself.
    ~diskFile() override { (void)close(); }

    status write(std::string_view bytes) override {
        while (!bytes.empty()) {
#ifdef _WIN32
            const int n = ::_write(fd_, bytes.data(), unsigned(std::min<std::size_t>(bytes.size(), 1u << 30)));
#else
            const auto n = ::write(fd_, bytes.data(), bytes.size());
            // A signal arrived before any byte was written, so the same bytes are tried again.
            if (n < 0 && errno == EINTR) continue;
#endif
            // Zero counts as failure too, because a write that makes no progress would loop
            // forever.
            if (n <= 0) return fail("write failed");
            bytes.remove_prefix(std::size_t(n));
        }
        return {};
    }
    status close() override {
        if (fd_ < 0) return {};
        const int fd = fd_;
        // Cleared before closing, so a second call, such as the destructor's, returns success and
        // can't close a descriptor number that has since been reused.
        fd_ = -1;
#ifdef _WIN32
        const bool ok = ::_commit(fd) == 0 && ::_close(fd) == 0;
#else
        const bool ok = ::close(fd) == 0;
#endif
        if (!ok) return fail("close failed");
        return {};
    }

private:
    int fd_;
};

class diskFolder final : public readerTraceFolder {
public:
    explicit diskFolder(std::string path) : path_(fsPath(path)) {}

    status prepare() override {
        std::error_code ec;
        fs::create_directories(path_, ec);
        if (ec || !fs::is_directory(path_, ec)) return fail("cannot create the folder");
        return {};
    }
    createOutcome createNew(const std::string& name, std::unique_ptr<file>& created) override {
        const int fd = openNew(path_ / fsPath(name));
        if (fd < 0) return errno == EEXIST ? createOutcome::exists : createOutcome::failed;
        created = std::make_unique<diskFile>(fd);
        return createOutcome::created;
    }
    void remove(const std::string& name) override {
        std::error_code ec;
        fs::remove(path_ / fsPath(name), ec);
    }
    result<std::vector<std::string>> regularFiles() override {
        std::error_code ec;
        std::vector<std::string> out;
        fs::directory_iterator it(path_, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            // symlink_status doesn't follow links, so a link to a regular file is left out. An
            // entry whose status can't be read is skipped without ending the listing.
            if (it->symlink_status(kindError).type() == fs::file_type::regular)
                out.push_back(pathText(it->path().filename()));
        }
        if (ec) return fail("cannot list the folder");
        return out;
    }

private:
    fs::path path_;
};

}  // namespace

std::unique_ptr<readerTraceFolder> diskReaderTraceFolder(std::string path) {
    return std::make_unique<diskFolder>(std::move(path));
}
