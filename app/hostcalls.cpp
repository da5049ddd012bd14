/*
 * Carries calls, answers and events between the page's scripts and the host. The script from
 * startupScript gives the page one function per host call, which posts a numbered JSON message;
 * parseCall reads it, the param specialisations decode its arguments, and resolveExpression builds
 * the script that settles the promise waiting under that number. Events go to the page through
 * eventExpression and eventExpressionForText, and both directions of script text pass through
 * scriptJSON for their values. The rest narrows what the page may ask for: links, log levels and
 * the compact view.
 */
#include "hostcalls.h"

#include <cctype>
#include <cmath>
#include <regex>

#include "format.h"
#include "url.h"
#include "utf.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// By default dump throws on invalid UTF-8; the replace handler puts U+FFFD in its place instead.
std::string jsonString(std::string_view s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

// The JSON type of a value as the decoder names it in its errors.
std::string_view kindOf(const ordered_json& v) {
    switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "null";
    }
}

std::string cannotDecode(const ordered_json& v, std::string_view into) {
    // A number is shown with its value, as in "json: cannot decode number 1.5 into int64"; other
    // values are named by type only.
    if (v.is_number()) return fmt("json: cannot decode number %s into %s", v.dump(), into);
    return fmt("json: cannot decode %s into %s", kindOf(v), into);
}

bool fitsInt64(const ordered_json& v) {
    // The parser stores non-negative integers as unsigned, so those above INT64_MAX must be
    // refused here or they would wrap to negative. A number written as 2.0 is a float and is
    // refused too.
    return v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

// Folds case byte by byte. The casts are needed because tolower is undefined for negative char
// values.
bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The pointer leads into m.Params, so it is valid only while the message lives and its parameters
// stay unchanged.
result<const ordered_json*> rawParam(const rpcMessage& m, std::size_t index) {
    if (index >= m.Params.size()) return fail(fmt("missing parameter %d", static_cast<std::int64_t>(index)));
    return &m.Params[index];
}

}  // namespace

std::string startupScript(std::string_view origin) {
    std::string names = "[";
    for (auto name : hostCallNames) {
        if (names.size() > 1) names += ", ";
        names += jsonString(name);
    }
    names += "]";
    // The enclosing function hides the pending map and the counter from page code. A call is
    // stored before it is posted, so its answer finds it, and resolve removes it before settling,
    // so a second answer for the same id does nothing. When stringify or post throws, the entry is
    // removed and the rethrow rejects the promise. The text goes through fmt, so a literal percent
    // sign added here must be doubled.
    return fmt(R"js((() => {
  const webview = window.chrome && window.chrome.webview;
  if (location.origin !== %s || !webview) return;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let counter = 0;
  const lock = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  lock('__plHost', Object.freeze({
    resolve(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(new Error(typeof value === 'string' ? value : 'Host error'));
    },
  }));
  for (const method of %s) {
    lock(method, (...params) => new Promise((resolve, reject) => {
      counter += 1;
      const id = counter;
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ id, method, params }));
      } catch (e) {
        pending.delete(id);
        throw e;
      }
    }));
  }
})();
)js",
               jsonString(origin), names);
}

std::optional<rpcMessage> parseCall(std::string_view text) {
    // The false argument makes malformed text come back as a discarded value instead of an
    // exception. ordered_json keeps the keys in insertion order, which the rule about later keys
    // relies on; plain json would sort them.
    ordered_json doc = ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    rpcMessage m;
    // Keys match without regard to case and a later key wins, as with the page's own decoder.
    for (const auto& [key, value] : doc.items()) {
        if (sameKey(key, "id")) {
            // A null leaves the earlier value in place, so {"id":5,"ID":null} keeps 5, whereas
            // null params below empty the list.
            if (value.is_null()) continue;
            if (!fitsInt64(value)) return std::nullopt;
            m.ID = value.get<std::int64_t>();
        } else if (sameKey(key, "method")) {
            if (value.is_null()) continue;
            if (!value.is_string()) return std::nullopt;
            m.Method = value.get<std::string>();
        } else if (sameKey(key, "params")) {
            if (value.is_null()) {
                m.Params.clear();
                continue;
            }
            if (!value.is_array()) return std::nullopt;
            m.Params.assign(value.begin(), value.end());
        }
    }
    // The page script counts from 1, so no promise can wait under zero or a negative id. A missing
    // method is not refused here.
    if (m.ID <= 0) return std::nullopt;
    return m;
}

// In this and the next three specialisations a missing parameter is an error, while null gives the
// type's zero value: here the empty string.
template <>
result<std::string> param<std::string>(const rpcMessage& m, std::size_t index) {
    auto v = rawParam(m, index);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_null()) return std::string();
    if (!(*v)->is_string()) return fail(cannotDecode(**v, "string"));
    return (*v)->get<std::string>();
}

template <>
result<bool> param<bool>(const rpcMessage& m, std::size_t index) {
    auto v = rawParam(m, index);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_null()) return false;
    if (!(*v)->is_boolean()) return fail(cannotDecode(**v, "bool"));
    return (*v)->get<bool>();
}

// Fractions, floats such as 2.0 and integers beyond the signed 64-bit range are refused rather
// than rounded.
template <>
result<std::int64_t> param<std::int64_t>(const rpcMessage& m, std::size_t index) {
    auto v = rawParam(m, index);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_null()) return std::int64_t{0};
    if (!fitsInt64(**v)) return fail(cannotDecode(**v, "int64"));
    return (*v)->get<std::int64_t>();
}

template <>
result<double> param<double>(const rpcMessage& m, std::size_t index) {
    auto v = rawParam(m, index);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_null()) return 0.0;
    if (!(*v)->is_number()) return fail(cannotDecode(**v, "float64"));
    return (*v)->get<double>();
}

// Returns a copy, so it may outlive the message. Null stays a JSON null here.
template <>
result<ordered_json> param<ordered_json>(const rpcMessage& m, std::size_t index) {
    auto v = rawParam(m, index);
    if (!v) return std::unexpected(v.error());
    return **v;
}

// A null parameter gives a default request, and unknown keys are skipped. The first field of a
// wrong type fails the whole decoding.
template <>
result<HTTPRequest> param<HTTPRequest>(const rpcMessage& m, std::size_t index) {
    auto v = rawParam(m, index);
    if (!v) return std::unexpected(v.error());
    const ordered_json& doc = **v;
    HTTPRequest req;
    if (doc.is_null()) return req;
    if (!doc.is_object()) return fail(cannotDecode(doc, "HTTPRequest"));
    // Later keys win, as they would in the page's own object.
    for (const auto& [key, value] : doc.items()) {
        auto field = [&](std::string_view name) { return sameKey(key, name); };
        // Null leaves the field as it was. A wrong type names the field, as in "json: cannot
        // decode bool into string (HTTPRequest.url)".
        auto text = [&](std::string& into, std::string_view name) -> status {
            if (value.is_null()) return {};
            if (!value.is_string()) return fail(cannotDecode(value, fmt("string (HTTPRequest.%s)", name)));
            into = value.get<std::string>();
            return {};
        };
        if (field("url")) {
            if (auto ok = text(req.URL, "url"); !ok) return std::unexpected(ok.error());
        } else if (field("method")) {
            if (auto ok = text(req.Method, "method"); !ok) return std::unexpected(ok.error());
        } else if (field("body")) {
            if (value.is_null()) {
                // Null removes the body, while "" sets an empty one, so the two remain
                // distinguishable.
                req.Body.reset();
            } else {
                std::string body;
                if (auto ok = text(body, "body"); !ok) return std::unexpected(ok.error());
                req.Body = std::move(body);
            }
        } else if (field("timeoutMs")) {
            if (value.is_null()) continue;
            if (!fitsInt64(value)) return fail(cannotDecode(value, "int64 (HTTPRequest.timeoutMs)"));
            req.TimeoutMs = value.get<std::int64_t>();
        } else if (field("headers")) {
            if (value.is_null()) continue;
            if (!value.is_object()) return fail(cannotDecode(value, "map[string]string (HTTPRequest.headers)"));
            // A second key such as "Headers" replaces the earlier list instead of adding to it.
            req.Headers.clear();
            for (const auto& [name, headerValue] : value.items()) {
                if (!headerValue.is_string() && !headerValue.is_null())
                    return fail(cannotDecode(headerValue, "string (HTTPRequest.headers)"));
                req.Headers.emplace_back(name, headerValue.is_null() ? std::string() : headerValue.get<std::string>());
            }
        }
    }
    return req;
}

std::string scriptSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. JSON allows them raw in
            // strings, but older JavaScript treats them as line ends.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out.push_back(c);
    }
    return out;
}

result<std::string> scriptJSON(const json& value) {
    try {
        // dump throws on invalid UTF-8, which the handler turns into an ordinary error.
        return scriptSafe(value.dump());
    } catch (const json::exception&) {
        return fail("internal error");
    }
}

std::string resolveExpression(std::int64_t id, const result<json>& answer) {
    // The guard makes the expression do nothing in a document without __plHost. Id 7 answered with
    // "ok" ends in resolve(7,true,"ok").
    constexpr std::string_view format = "window.__plHost&&window.__plHost.resolve(%d,%t,%s)";
    if (answer) {
        if (auto text = scriptJSON(*answer)) return fmt(format, id, true, *text);
        // An answer that cannot be written still rejects the promise, which would otherwise wait
        // forever. The fixed text is plain ASCII, so dereferencing its result is sound.
        return fmt(format, id, false, *scriptJSON(json("internal error")));
    }
    // An error text is always answered, its invalid bytes replaced.
    return fmt(format, id, false, *scriptJSON(json(validUTF8(answer.error().text))));
}

namespace {
// The parenthesis stays open; both event builders append their arguments and close it.
constexpr std::string_view dispatchCall = "window.PelloraDesktop&&window.PelloraDesktop.dispatch(";
}

// Without a payload dispatch gets one argument; a payload holding JSON null passes null as the
// second.
std::optional<std::string> eventExpression(std::string_view type, const std::optional<json>& payload) {
    auto typeText = scriptJSON(json(type));
    if (!typeText) return std::nullopt;
    std::string expr = std::string(dispatchCall) + *typeText;
    if (payload) {
        auto text = scriptJSON(*payload);
        if (!text) return std::nullopt;
        expr += "," + *text;
    }
    return expr + ")";
}

std::optional<std::string> eventExpressionForText(std::string_view type, std::string_view payloadJSON) {
    auto typeText = scriptJSON(json(type));
    // The payload is wrapped as a string: {"a":1} becomes "{\"a\":1}", which JSON.parse opens
    // again in the page. Whether it is valid JSON shows only there.
    auto payloadText = scriptJSON(json(payloadJSON));
    if (!typeText || !payloadText) return std::nullopt;
    // Written into the script as it is, the text would be an object literal, which is not
    // JSON: "__proto__" would set the prototype, and twice would be a syntax error.
    return std::string(dispatchCall) + *typeText + ",JSON.parse(" + *payloadText + "))";
}

std::optional<std::string> externalLink(std::string_view url, std::string_view makerDomain, std::string_view redirectHost) {
    // The whole text must match: an optional plus and 7 to 15 digits, without spaces, so "tel:112"
    // is refused. Static storage compiles the pattern once.
    static const std::regex telephone(R"(^tel:\+?[0-9]{7,15}$)");
    if (std::regex_match(url.begin(), url.end(), telephone)) return std::string(url);
    auto parsed = parseURL(url);
    if (!parsed || parsed->scheme != "https" || parsed->host.empty() || parsed->hasUser) return std::nullopt;
    std::string host = parsed->hostName();
    std::string domain(makerDomain);
    // The added dot keeps the match on a label boundary: for "example.com", "shop.example.com"
    // passes and "notexample.com" does not. The length test refuses ".example.com", whose first
    // label is empty. An empty domain matches nothing.
    bool maker = !domain.empty() && (host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain)));
    bool redirect = !redirectHost.empty() && host == redirectHost;
    if (!maker && !redirect) return std::nullopt;
    // The text comes from the parsed URL that passed the checks, not from the raw input.
    return parsed->linkText();
}

bool externalAllowed(std::string_view url, std::string_view makerDomain, std::string_view redirectHost) {
    return externalLink(url, makerDomain, redirectHost).has_value();
}

std::string pageLogLevel(std::string_view level) {
    if (level == "info" || level == "warn" || level == "error") return std::string(level);
    return "info";
}

result<compactFit> compactFitFrom(const rpcMessage& m) {
    compactFit fit;
    auto scale = param<double>(m, 0);
    // NaN compares false with both limits and would slip through, hence isfinite. Both limits are
    // allowed; a null scale decodes to 0 and fails.
    if (!scale || !std::isfinite(*scale) || *scale < 0.5 || *scale > 5) return fail("invalid scale");
    fit.scale = *scale;
    // This height holds only when the second parameter is left out; an explicit null decodes to 0
    // and is refused.
    fit.height = 92;
    if (m.Params.size() > 1) {
        auto height = param<double>(m, 1);
        if (!height || !std::isfinite(*height) || *height < 92 || *height > 420) return fail("invalid height");
        fit.height = *height;
    }
    return fit;
}

// True means compact. The names match exactly, so "Compact" and a null mode, read as "", are
// errors.
result<bool> compactFromMode(const rpcMessage& m) {
    auto mode = param<std::string>(m, 0);
    if (!mode) return std::unexpected(mode.error());
    if (*mode == "full") return false;
    if (*mode == "compact") return true;
    return fail("unknown mode");
}
