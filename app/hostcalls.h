#pragma once
// The page's calls into the shell and the shell's answers and events back: the call message,
// its parameters, the answer and event expressions, and the rules of the calls that need
// no window.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient.h"
#include "result.h"

// The host functions the start-up script defines, in order.
inline constexpr std::array<std::string_view, 26> hostCallNames = {
    "plHostInfo",          "plHttp",          "plSecureGet",      "plSecureSet",       "plSecureDelete",
    "plSetAlwaysOnTop",    "plResetWindowPosition", "plMinimize", "plOpenExternal",    "plLog",
    "plReaderConfigure",   "plReaderRevoke",  "plReaderPause",    "plReaderDismiss",   "plReaderReview",
    "plReaderNewChart",    "plReaderSaveTrace", "plSetStartOnLogin", "plToggleReaderDebug", "plSetMode",
    "plSetCompactOnTop",   "plFitCompact",    "plStartDrag",      "plEndDrag",         "plHideToTray",
    "plActivateWindow",
};

// The script added at the creation of every document: in documents of `origin` it defines
// the host functions and `__plHost`, through which the shell settles their promises.
std::string startupScript(std::string_view origin);

// One call posted by the page.
struct rpcMessage {
    std::int64_t ID = 0;
    std::string Method;
    std::vector<nlohmann::ordered_json> Params;  // raw arguments in order, object keys as written
};

// The call in a web message; nothing when the text is not a call the shell may answer
// (not JSON of that shape, or an id below 1).
std::optional<rpcMessage> parseCall(std::string_view text);

// Decodes parameter `index`. A missing one is "missing parameter <index>"; JSON null gives
// the type's zero value.
template <class T>
result<T> param(const rpcMessage& m, std::size_t index);
template <>
result<std::string> param<std::string>(const rpcMessage& m, std::size_t index);
template <>
result<bool> param<bool>(const rpcMessage& m, std::size_t index);
template <>
result<std::int64_t> param<std::int64_t>(const rpcMessage& m, std::size_t index);
template <>
result<double> param<double>(const rpcMessage& m, std::size_t index);
// The raw value, for records that their own modules decode.
template <>
result<nlohmann::ordered_json> param<nlohmann::ordered_json>(const rpcMessage& m, std::size_t index);
// plHttp's request: keys matched without regard to case, unknown keys ignored.
template <>
result<HTTPRequest> param<HTTPRequest>(const rpcMessage& m, std::size_t index);

// The JSON text of a value, safe inside a script: "<", ">", "&", U+2028 and U+2029 become
// \u escapes. Fails for values that have no JSON text (invalid UTF-8).
result<std::string> scriptJSON(const nlohmann::json& value);

// "window.__plHost&&window.__plHost.resolve(id,ok,value)". A failure's value is its text;
// a success value without JSON text turns into the failure "internal error".
std::string resolveExpression(std::int64_t id, const result<nlohmann::json>& answer);

// JSON text made safe inside a script the same way, without decoding it: the text keeps its
// members' order and its numbers as written.
std::string scriptSafe(std::string_view jsonText);

// "window.PelloraDesktop&&window.PelloraDesktop.dispatch(type[,payload])"; nothing when the
// payload has no JSON text.
std::optional<std::string> eventExpression(std::string_view type, const std::optional<nlohmann::json>& payload);
// The same for a payload that already is JSON text: the page gets JSON.parse of the text
// itself, so it receives exactly that JSON value; nothing when the text is not UTF-8.
std::optional<std::string> eventExpressionForText(std::string_view type, std::string_view payloadJSON);

// Whether plOpenExternal may open the link: a telephone link, or https without user
// information on the maker's web domain (or a subdomain) or the runtime vendor's
// link-redirect host.
bool externalAllowed(std::string_view url, std::string_view makerDomain, std::string_view redirectHost);
// The text handed to the shell for an allowed link: the telephone link as given, or the
// URL written again from what was checked, so the browser cannot read another host from
// it; nothing when the link is not allowed.
std::optional<std::string> externalLink(std::string_view url, std::string_view makerDomain, std::string_view redirectHost);

// The level of a page log line: "info", "warn" or "error" as given, anything else "info".
std::string pageLogLevel(std::string_view level);

// The mini bar's fit from plFitCompact's parameters: scale 0.5..5, height 92..420 (92 when
// not given); errors "invalid scale" and "invalid height".
struct compactFit {
    double scale = 0;
    double height = 0;
};
result<compactFit> compactFitFrom(const rpcMessage& m);

// plSetMode's mode: "full" or "compact"; any other text is "unknown mode".
result<bool> compactFromMode(const rpcMessage& m);
