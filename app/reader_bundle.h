#pragma once
// Verification of the reader bundle: the folder must hold exactly the files its pinned
// manifest lists, byte for byte. The checks are portable; the folder is reached through
// readerBundleFolder, which the Windows build implements over its own file calls and
// the native build over the POSIX ones.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// What a folder entry is, decided from the listing or the entry's own attributes
// without following a link and without opening it.
enum class readerEntryKind { missing, file, folder, link, other };

struct readerBundleEntry {
    std::string name;
    readerEntryKind kind = readerEntryKind::missing;
};

// Paths given to the folder are relative to the bundle, with "\" between parts ("" is
// the bundle folder itself). They reach it only after the checks made them clean: no
// empty, "." or ".." part, no leading ".." and no ":".
class readerBundleFolder {
public:
    virtual ~readerBundleFolder() = default;
    // What the entry is; an error when it cannot be examined.
    virtual result<readerEntryKind> examine(std::string_view path) = 0;
    // Reads a regular file in pieces; `piece` returns false to stop early. Must refuse,
    // without blocking, anything that is not a regular file by the time it is opened, and
    // a file with more than one name (a hard link elsewhere could change it later).
    virtual status read(std::string_view path, const std::function<bool(std::string_view)>& piece) = 0;
    // The entries of one folder.
    virtual result<std::vector<readerBundleEntry>> list(std::string_view folder) = 0;
};

inline constexpr std::size_t readerManifestLimit = 4194304;
inline constexpr std::size_t readerManifestMostFiles = 50000;

// Nothing on success; otherwise "bundle_unavailable" (no bundle for this build, or no
// readable manifest) or "bundle_invalid".
status verifyReaderBundle(readerBundleFolder& bundle, std::string_view environment, std::string_view manifestDigest);
