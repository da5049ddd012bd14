#include "reader_bundle_posix.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

readerEntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return readerEntryKind::file;
    if (S_ISDIR(mode)) return readerEntryKind::folder;
    if (S_ISLNK(mode)) return readerEntryKind::link;
    return readerEntryKind::other;
}

class posixBundle final : public readerBundleFolder {
public:
    explicit posixBundle(std::string folder) : folder_(std::move(folder)) {}

    result<readerEntryKind> examine(std::string_view path) override {
        struct stat st {};
        if (::lstat(full(path).c_str(), &st) != 0) {
            // ENOTDIR means that something earlier on the path is not a folder, so the entry
            // cannot exist; other failures stay errors.
            if (errno == ENOENT || errno == ENOTDIR) return readerEntryKind::missing;
            return fail("cannot examine");
        }
        return kindOf(st.st_mode);
    }

    status read(std::string_view path, const std::function<bool(std::string_view)>& piece) override {
        // No link is followed and a pipe does not block the open; the descriptor is then
        // checked to be a regular file before anything is read.
        const int fd = ::open(full(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fail("cannot open");
        struct closer {
            int fd;
            ~closer() { ::close(fd); }
        } close{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
        if (st.st_nlink != 1) return fail("more than one name");
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("cannot read");
            }
            if (n == 0) return {};
            if (!piece(std::string_view(buffer.data(), std::size_t(n)))) return {};
        }
    }

    result<std::vector<readerBundleEntry>> list(std::string_view folder) override {
        DIR* dir = ::opendir(full(folder).c_str());
        if (!dir) return fail("cannot list");
        std::vector<readerBundleEntry> out;
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared first.
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder.empty() ? name : std::string(folder) + "\\" + name;
            auto kind = examine(path);
            if (!kind) {
                ::closedir(dir);
                return fail("cannot list");
            }
            out.push_back({name, *kind});
        }
        // Taken before closedir, which may change errno.
        const bool failed = errno != 0;
        ::closedir(dir);
        if (failed) return fail("cannot list");
        return out;
    }

private:
    std::string full(std::string_view path) const {
        std::string p(path);
        std::replace(p.begin(), p.end(), '\\', '/');
        // The empty path is the root itself, without a trailing separator.
        return p.empty() ? folder_ : folder_ + "/" + p;
    }

    std::string folder_;
};

}  // namespace

std::unique_ptr<readerBundleFolder> posixReaderBundleFolder(std::string folder) {
    return std::make_unique<posixBundle>(std::move(folder));
}
#endif
