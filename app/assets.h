#pragma once
// The page's files and how requests of the page's private host are answered from them.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "environment.h"
#include "result.h"
#include "ui_bundle.h"

// The page's virtual host; the page knows the same name as DESKTOP_ORIGIN_HOST.
inline constexpr std::string_view pageHost = "pellora.localhost";
// "http://" and the host.
std::string pageOrigin();

// A read-only tree of the page's files, names relative to its root with "/" between parts.
class pageFiles {
public:
    virtual ~pageFiles() = default;
    // The whole file; an error for a missing file or a folder.
    virtual result<std::string> readFile(std::string_view name) const = 0;
};

// The page files: the developer folder named by PELLORA_UI_DIR when PELLORA_DEV is "1" in a
// debug build, otherwise the files built into the executable.
result<std::shared_ptr<const pageFiles>> uiFS(const envLookup& env, std::string_view buildDebug,
                                              std::span<const embeddedFile> builtIn);

// The content type the system registers for an extension (with its dot); empty when none.
using systemContentType = std::function<std::string(std::string_view extension)>;

// The answer to one request of the page's host.
struct assetAnswer {
    std::string name;  // the file name the request came to
    int status = 0;
    std::string reason;
    std::string contentType;
    std::optional<std::string> body;  // absent: no body
    std::string headers;
};

// The answer for a request URI, or nothing when the request is not the page host's.
std::optional<assetAnswer> answerAsset(std::string_view uri, const pageFiles& files, const systemContentType& systemType);

// The file name a URL path (percent escapes already decoded) refers to.
std::string assetName(std::string_view decodedPath);

std::string contentTypeFor(std::string_view name, const systemContentType& systemType);

// The header text of every served response.
std::string assetHeaders(std::string_view contentType);
