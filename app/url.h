#pragma once
#include <string>
#include <string_view>

#include "result.h"

// An absolute URL split into the parts the program checks, logs and sends.
struct parsedURL {
    std::string scheme;    // lower case
    bool hasUser = false;  // "user:password@" was written before the host
    std::string userInfo;  // as written, without the "@"
    std::string host;      // as written; IPv6 literals without their brackets
    std::string port;      // decimal digits; empty when the URL names none
    std::string path;      // as written, percent escapes kept
    bool hasQuery = false;
    std::string query;     // as written, without the "?"
    bool hasFragment = false;
    std::string fragment;  // as written, without the "#"; never sent

    // The lower-case host without its port.
    std::string hostName() const;
    // The lower-case host with ":port" when the URL names a port (IPv6 literals in brackets).
    std::string hostPort() const;
    // Path and query as they go on the request line; bytes that may not appear there
    // are percent-encoded.
    std::string requestTarget() const;
    // The URL written again: scheme, host with port, request target; never user
    // information or a fragment.
    std::string text() const;
    // The same with the fragment, for links handed to the user's browser.
    std::string linkText() const;
};

// Refuses control characters, and characters in the authority that RFC 3986 does not
// allow there.
result<parsedURL> parseURL(std::string_view text);

// Decodes %XX escapes; malformed escapes stay as written.
std::string percentDecode(std::string_view text);

// Resolves a reference (such as a redirect's Location) against the URL it came from.
result<parsedURL> resolveReference(const parsedURL& base, std::string_view reference);
