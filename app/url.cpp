/*
 * Splits URL text into fields, writes them back in one normal form and resolves references against
 * a base URL. parseURL cuts off fragment, scheme and query, then gives the part after // to
 * parseAuthority; the checking helpers refuse bad text and do not repair it. Apart from the
 * lower-case scheme, the fields keep the text as given, and hostName, hostPort and requestTarget
 * normalise it on the way out. resolveReference goes back to parseURL for references with their
 * own scheme or host and merges paths for the rest.
 */
#include "url.h"

#include <cctype>
#include <vector>

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower is undefined for the negative values that bytes from 0x80
    // up may have as char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool hasControlCharacter(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Empty text passes, so a URL may have an empty host. A percent sign does not, although
// validAuthorityText admits escapes for the user part.
bool validHostName(std::string_view s) {
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    return true;
}

bool validIPv6(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isHex(c) && c != ':' && c != '.') return false;
    return true;
}

bool validPort(std::string_view s) {
    // Five digits at most keep stoi within range. Empty text passes and means no port; 65535
    // passes and 65536 does not.
    if (s.size() > 5) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return s.empty() || std::stoi(std::string(s)) <= 65535;
}

bool validEscapes(std::string_view s) {
    // Both digits must lie inside the text: %41 passes, %4 at the end does not.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
    return true;
}

// What RFC 3986 allows in an authority: unreserved and sub-delimiter characters, percent
// escapes, ":", "@" and the brackets of an IPv6 literal. A browser ends the authority at
// other characters (a backslash, say) where this parser would read on, so such a URL is
// refused rather than read differently from them.
bool validAuthorityText(std::string_view s) {
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && std::string_view("-._~!$&'()*+,;=%:@[]").find(c) == std::string_view::npos)
            return false;
    return validEscapes(s);
}

// Splits "userinfo@host:port" into the URL's fields.
status parseAuthority(std::string_view authority, parsedURL& u) {
    if (!validAuthorityText(authority)) return fail("invalid character in authority");
    // The last @ divides, so a@b@host gives the user text a@b and the host name host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        u.hasUser = true;
        u.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    // An IPv6 address holds colons itself, so the port is looked for only after the bracket.
    // [::1]:8080 gives host ::1 and port 8080; the brackets are not stored, and hostPort puts them
    // back.
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("missing ']' in host");
        u.host = std::string(authority.substr(1, close - 1));
        if (!validIPv6(u.host)) return fail("invalid IPv6 host");
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return fail("invalid character after host");
        if (!after.empty()) portText = after.substr(1);
    } else {
        // The first colon divides, so a further colon lands in the port text, where validPort
        // refuses it.
        auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        u.host = std::string(authority);
        if (!validHostName(u.host)) return fail("invalid character in host name");
    }
    if (!validPort(portText)) return fail("invalid port");
    u.port = std::string(portText);
    return {};
}

// Removes "." and ".." segments from an absolute path.
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    bool trailingSlash = false;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') i = 1;
    // The bound includes path.size() so that a path ending in a slash yields a last empty segment,
    // which keeps that slash. /a/b/../c becomes /a/c, and /a/b/.. becomes /a/ through
    // trailingSlash. A .. at the root removes nothing.
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        bool last = slash == std::string_view::npos;
        trailingSlash = false;
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = last;
        } else {
            out.push_back(seg);
        }
        if (last) break;
        i = slash + 1;
    }
    std::string result = "/";
    for (std::size_t k = 0; k < out.size(); ++k) {
        result += out[k];
        if (k + 1 < out.size()) result += '/';
    }
    if (trailingSlash && result.back() != '/') result += '/';
    return result;
}

std::string escapeForRequestLine(std::string_view s, bool query) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // The percent sign is kept so that existing escapes are not encoded twice. A space becomes
        // %20 and the byte 0xC3 becomes %C3. A ? is kept only when query is set; in a path it
        // would start a query.
        bool keep = isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) ||
                    std::string_view("-._~!$&'()*+,;=:@/%").find(static_cast<char>(c)) != std::string_view::npos ||
                    (query && c == '?');
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string parsedURL::hostName() const { return lower(host); }

std::string parsedURL::hostPort() const {
    std::string h = hostName();
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return port.empty() ? h : h + ":" + port;
}

std::string parsedURL::requestTarget() const {
    std::string target = path.empty() ? "/" : escapeForRequestLine(path, false);
    // The flag decides, not the text, so a lone ? at the end survives.
    if (hasQuery) target += "?" + escapeForRequestLine(query, true);
    return target;
}

// Leaves out the user information and the fragment; linkText adds the fragment back.
std::string parsedURL::text() const { return scheme + "://" + hostPort() + requestTarget(); }

std::string parsedURL::linkText() const {
    return hasFragment ? text() + "#" + escapeForRequestLine(fragment, true) : text();
}

result<parsedURL> parseURL(std::string_view text) {
    if (hasControlCharacter(text)) return fail("invalid control character in URL");
    parsedURL u;
    // The fragment goes first because it may hold any of the delimiters searched for below.
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        u.hasFragment = true;
        u.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return fail("missing protocol scheme");
    u.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // Cut before the authority is read, so that a slash or @ inside the query cannot be taken for
    // part of it.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        u.hasQuery = true;
        u.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        if (auto parsed = parseAuthority(authority, u); !parsed) return std::unexpected(parsed.error());
        // The slash stays with the path. Without one the path is empty, and requestTarget writes /
        // for it.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!validEscapes(rest)) return fail("invalid URL escape");
    u.path = std::string(rest);
    return u;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A malformed escape is copied as it stands. Decoded output is not read again, so %2541
        // becomes %41.
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

result<parsedURL> resolveReference(const parsedURL& base, std::string_view reference) {
    if (hasControlCharacter(reference)) return fail("invalid control character in URL");
    if (auto hash = reference.find('#'); hash != std::string_view::npos) reference = reference.substr(0, hash);
    auto colon = reference.find(':');
    // A colon marks a scheme only before the first / or ?, so a/b:c stays a relative path. With
    // neither present, npos is larger than any position and the comparison still holds.
    auto firstDelimiter = reference.find_first_of("/?");
    if (colon != std::string_view::npos && colon < firstDelimiter && validScheme(reference.substr(0, colon)))
        return parseURL(reference);
    if (reference.starts_with("//")) return parseURL(base.scheme + ":" + std::string(reference));

    parsedURL u = base;
    std::string_view pathPart = reference;
    bool hasQuery = false;
    std::string query;
    if (auto q = reference.find('?'); q != std::string_view::npos) {
        hasQuery = true;
        query = std::string(reference.substr(q + 1));
        pathPart = reference.substr(0, q);
    }
    if (!validEscapes(pathPart)) return fail("invalid URL escape");
    // Without a path the base path stays: ?x=2 against /a/b?y=1 gives /a/b?x=2, and an empty
    // reference keeps y=1.
    if (pathPart.empty()) {
        if (hasQuery) {
            u.hasQuery = true;
            u.query = query;
        }
        return u;
    }
    std::string merged;
    if (pathPart[0] == '/') {
        merged = std::string(pathPart);
    } else {
        std::string basePath = base.path.empty() ? "/" : base.path;
        // What follows the last slash of the base is replaced: c against /a/b gives /a/c.
        merged = basePath.substr(0, basePath.rfind('/') + 1) + std::string(pathPart);
    }
    u.path = removeDotSegments(merged);
    // A reference with its own path does not inherit the base query, even when it has none itself.
    u.hasQuery = hasQuery;
    u.query = query;
    return u;
}
