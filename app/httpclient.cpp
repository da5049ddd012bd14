#include "httpclient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "format.h"
#include "sync.h"

namespace {

constexpr std::array<std::string_view, 5> allowedMethods = {"GET", "POST", "PATCH", "PUT", "DELETE"};
// Kept in lower case, because names are lowered before the lookup. Other headers from the page are
// left out without an error.
constexpr std::array<std::string_view, 4> pageHeaders = {"authorization", "content-type", "apikey", "accept"};

std::string lowerText(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
    // plain char above 0x7f can have.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upperText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool sameHeader(std::string_view a, std::string_view b) { return lowerText(a) == lowerText(b); }

// Sets a header, replacing any earlier value under any spelling.
void setHeader(headerList& headers, std::string name, std::string value) {
    // The erase must come before the move below, since it still reads the name. A replaced header
    // moves to the end of the list.
    std::erase_if(headers, [&](const auto& h) { return sameHeader(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

void removeHeader(headerList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return sameHeader(h.first, name); });
}

// A header value may not carry line breaks or other control characters (tab excepted):
// they would let the page write headers of its own choosing.
bool validHeaderValue(std::string_view value) {
    // Taken as unsigned, bytes from 0x80 up pass, so UTF-8 text in a value is accepted.
    return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// The character before the suffix must be a dot. For "test", the host "api.test" has a dot at
// index 8 - 4 - 1 = 3 and matches, while "contest" has "n" at index 2 and does not.
bool sameOrSubdomain(std::string_view host, std::string_view of) {
    return host == of || (host.size() > of.size() && host.ends_with(of) && host[host.size() - of.size() - 1] == '.');
}

bool isLoopback(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    unsigned a, b, c, d;
    char extra;
    // The extra %c catches trailing text: a plain dotted address converts exactly four items,
    // anything after it makes five and fails the test.
    return std::sscanf(std::string(host).c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4 && a == 127;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(std::string(text).c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return std::nullopt;
    if (a > 255 || b > 255 || c > 255 || d > 255) return std::nullopt;
    return a << 24 | b << 16 | c << 8 | d;
}

bool inCIDR(std::string_view host, std::string_view cidr) {
    auto slash = cidr.find('/');
    auto net = ipv4(cidr.substr(0, slash));
    auto ip = ipv4(host);
    int bits = -1;
    if (std::sscanf(std::string(cidr.substr(slash + 1)).c_str(), "%d", &bits) != 1 || bits < 0 || bits > 32) return false;
    if (!net || !ip) return false;
    // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /16
    // the mask is 0xffff0000, so only the first two octets are compared.
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (*net & mask) == (*ip & mask);
}

// True when NO_PROXY names the target: "*", a host (also matching its subdomains), a
// ".domain" (subdomains only), an IPv4 network, each optionally with ":port".
bool excludedFromProxy(const parsedURL& target, std::string_view noProxy) {
    std::string host = target.hostName();
    // Without an explicit port the target counts as 443, the https default, so an entry ending in
    // ":443" still matches it.
    std::string port = target.port.empty() ? "443" : target.port;
    std::size_t start = 0;
    while (start <= noProxy.size()) {
        auto comma = noProxy.find(',', start);
        std::string entry = lowerText(std::string_view(noProxy).substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // After the last entry the start moves past the end, which is what stops the loop; an
        // empty list makes one pass with an empty entry.
        start = comma == std::string_view::npos ? noProxy.size() + 1 : comma + 1;
        // For an entry of blanks only, the search finds nothing and the erase clears the whole
        // text, which the empty test below then skips.
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.find('/') != std::string::npos) {
            if (inCIDR(host, entry)) return true;
            continue;
        }
        std::string entryHost = entry, entryPort;
        // Only a single colon separates a port. An entry with several is taken as an IPv6 address
        // and stays whole.
        if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
            entryHost = entry.substr(0, colon);
            entryPort = entry.substr(colon + 1);
        }
        if (!entryPort.empty() && entryPort != port) continue;
        // Dropping just the star turns "*.test" into ".test", so both spellings match "api.test"
        // but not "test" itself.
        if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
        if (entryHost.starts_with(".")) {
            if (host.ends_with(entryHost)) return true;
        } else if (sameOrSubdomain(host, entryHost)) {
            return true;
        }
    }
    return false;
}

// An upper-case variable that is empty counts as not set, and the lower-case one is tried.
std::string environmentValue(const envLookup& env, std::string_view upper, std::string_view lower) {
    std::string v = env(upper);
    return v.empty() ? env(lower) : v;
}

}  // namespace

httpRules httpRulesFor(const Config& cfg, std::string_view version) {
    httpRules rules;
    rules.allowed = allowedHosts(cfg);
    // Kept in the hostPort form because that is what the header rules compare it with. A base URL
    // that does not parse leaves it empty.
    if (auto api = parseURL(cfg.APIBaseURL)) rules.apiHost = api->hostPort();
    rules.userAgent = "Pellora-Desktop/" + std::string(version) + " (Windows)";
    return rules;
}

// Values out of range are not clamped: 0, -5 and 120001 all give 30000.
std::int64_t timeLimitMs(std::int64_t requested) { return requested >= 1 && requested <= 120000 ? requested : 30000; }

// A letter is raised at the start and after each "-", and all others are lowered: "x-API-key"
// becomes "X-Api-Key" and "apikey" becomes "Apikey".
std::string canonicalHeaderKey(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
        upper = c == '-';
    }
    return out;
}

// The checks run in the order URL, host, method, headers, and the first that fails decides the
// error text.
result<outgoingRequest> prepareRequest(const HTTPRequest& req, const httpRules& rules) {
    auto url = parseURL(req.URL);
    if (!url || url->scheme != "https" || url->hasUser) return fail("request blocked: only https URLs are allowed");
    std::string host = url->hostPort();
    // The comparison includes the port, so a host listed without one does not admit the same host
    // on another port.
    if (!rules.allowed.contains(host)) return fail(fmt("request blocked: host %q is not in the allowlist", host));
    std::string method = req.Method.empty() ? "GET" : upperText(req.Method);
    if (std::ranges::find(allowedMethods, method) == allowedMethods.end()) return fail(fmt("request blocked: method %s", method));

    outgoingRequest out{*url, method, req.Body, {}};
    for (const auto& [name, value] : req.Headers) {
        std::string lower = lowerText(name);
        if (std::ranges::find(pageHeaders, lower) == pageHeaders.end()) continue;
        // The auth service's publishable key never goes to the maker's API host.
        if (lower == "apikey" && host == rules.apiHost) continue;
        std::string canonical = canonicalHeaderKey(name);
        // Checked after the filter, so a bad value in a header that is dropped anyway does not
        // fail the request. The error names the header but not its value.
        if (!validHeaderValue(value)) return fail(fmt("invalid header field value for %q", canonical));
        setHeader(out.headers, canonical, value);
    }
    // Set after the page's headers, so the program's own values replace whatever the list holds
    // under these names.
    setHeader(out.headers, "User-Agent", rules.userAgent);
    setHeader(out.headers, "X-Client-Platform", "pellora-desktop");
    return out;
}

// Other 3xx codes, such as 304, are not followed and reach the page as ordinary answers.
bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

result<outgoingRequest> redirectRequest(const outgoingRequest& first, const outgoingRequest& current, int code,
                                        std::string_view location, int requestsMade, const httpRules& rules) {
    // A relative location is resolved against the request that was just answered, not against the
    // first of the chain.
    auto target = resolveReference(current.url, location);
    if (!target || target->scheme != "https" || target->hasUser || !rules.allowed.contains(target->hostPort()))
        return fail("redirect to a non-allowlisted host blocked");
    // With a limit of 3, redirects after requests 1 and 2 are followed and one after the third
    // ends the chain.
    if (requestsMade >= maxRequestsPerChain) return fail("too many redirects");

    // Method and body come from the current request, so a chain once turned into GET stays GET.
    // Headers start again from the first request, so one removed for a single hop can return when
    // a later hop is allowed to have it.
    outgoingRequest next{*target, current.method, current.body, first.headers};
    // 307 and 308 skip this and repeat the method and body.
    if (code == 301 || code == 302 || code == 303) {
        // As browsers do: these turn into a GET without a body.
        if (next.method != "GET") next.method = "GET";
        next.body.reset();
    }
    // Tested on each hop, not only when the body is dropped, because the headers were copied
    // afresh from the first request.
    if (!next.body) removeHeader(next.headers, "Content-Type");

    std::string newHost = target->hostPort();
    if (newHost != first.url.hostPort()) removeHeader(next.headers, "X-Api-Key");
    // Compared by name without port against the first host: a move from "api.test" to "x.api.test"
    // keeps the credentials, a move to "other.test" loses them.
    if (!sameOrSubdomain(target->hostName(), first.url.hostName())) removeHeader(next.headers, "Authorization");
    // Repeats the rule of prepareRequest for chains that reach the API host only through a
    // redirect.
    if (newHost == rules.apiHost) removeHeader(next.headers, "Apikey");
    return next;
}

// Keeps identifiers out of the log: "/rest/v1/user-items/42" becomes "/rest/:x/user-items/:x",
// where "v1" is replaced because of its digit. Empty segments stay, so the slashes are preserved.
std::string pathTemplate(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        bool plain = std::ranges::all_of(seg, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
        out += seg.empty() || plain ? std::string(seg) : ":x";
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::string elapsedText(std::chrono::nanoseconds elapsed) {
    auto ms = std::chrono::round<std::chrono::milliseconds>(elapsed).count();
    // Anything that rounds to zero milliseconds ends here, so 0.4 ms gives "0s".
    if (ms == 0) return "0s";
    std::string sign = ms < 0 ? "-" : "";
    if (ms < 0) ms = -ms;
    if (ms < 1000) return sign + std::to_string(ms) + "ms";
    std::string out = sign;
    // Splits the total into units: 120500 ms is 0 hours, 2 minutes, 0 seconds and a fraction of
    // 500, written "2m0.5s".
    long long hours = ms / 3600000, minutes = ms / 60000 % 60, wholeSeconds = ms / 1000 % 60, fraction = ms % 1000;
    if (hours) out += std::to_string(hours) + "h";
    // Minutes are written even when zero once there are hours, so exactly one hour reads "1h0m0s".
    if (hours || minutes) out += std::to_string(minutes) + "m";
    out += std::to_string(wholeSeconds);
    if (fraction) {
        char digits[8];
        // The padding keeps leading zeros, so 1004 ms gives "1.004s". As the fraction is not zero
        // here, the trimming below stops at a digit before it reaches the point.
        std::snprintf(digits, sizeof digits, ".%03lld", fraction);
        std::string f = digits;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "s";
}

std::string_view errClass(failureKind kind) {
    switch (kind) {
    case failureKind::timeout: return "timeout";
    case failureKind::transport: return "transport error";
    case failureKind::other: break;
    }
    return "error";
}

result<std::optional<proxySetting>> proxyFor(const parsedURL& target, const envLookup& env) {
    if (isLoopback(target.hostName())) return std::nullopt;
    // Exclusions are tested before the proxy address is read, so a malformed address fails only
    // the targets that would use it.
    if (excludedFromProxy(target, environmentValue(env, "NO_PROXY", "no_proxy"))) return std::nullopt;
    return proxyAddress(env);
}

result<std::optional<proxySetting>> proxyAddress(const envLookup& env) {
    std::string proxy = environmentValue(env, "HTTPS_PROXY", "https_proxy");
    if (proxy.empty()) return std::nullopt;
    auto url = parseURL(proxy);
    // A value without a scheme, such as "proxy:3128", is tried again as an http address.
    if (!url || url->host.empty()) url = parseURL("http://" + proxy);
    if (!url || url->host.empty()) return fail("invalid proxy address");
    if (url->scheme != "http") return fail("unsupported proxy scheme " + url->scheme);
    proxySetting setting;
    setting.hostPort = url->hostPort();
    if (url->port.empty()) setting.hostPort += ":80";
    if (url->hasUser) {
        // Split at the first colon before decoding, so an encoded colon stays in the user name:
        // "a%3Ab:c" gives user "a:b" and password "c".
        auto colon = url->userInfo.find(':');
        setting.user = percentDecode(url->userInfo.substr(0, colon));
        if (colon != std::string::npos) setting.password = percentDecode(url->userInfo.substr(colon + 1));
    }
    return setting;
}

// How one exchange (with its redirects) ended.
struct exchangeOutcome {
    // Tells a failure before the body from one while reading it, since the page gets a different
    // text for each. Status and body count only when answered; the kind only serves the log.
    enum class ending { answered, exchangeFailed, readFailed } how = ending::exchangeFailed;
    failureKind kind = failureKind::other;
    int status = 0;
    std::string body;
};

// One page request from its start to its single answer: the exchange's own end or the
// deadline, whichever comes first.
struct pendingRequest {
    outgoingRequest first;
    // The steady clock keeps the limit independent of changes to the system time.
    std::chrono::steady_clock::time_point started, deadline;
    nativeHTTP::completion done;
    std::shared_ptr<appLog> log;
    std::atomic<bool> settled = false;
    // Set by the worker and read by the timer, which picks the failure text from it.
    std::atomic<bool> readingBody = false;

    bool answered() const { return settled.load(); }
    void settle(exchangeOutcome outcome);
};

// The page's answer goes out before the request's log line: no answer waits for the disk.
void pendingRequest::settle(exchangeOutcome outcome) {
    using ending = exchangeOutcome::ending;
    // The exchange returns the old value, so exactly one caller goes on; the rest of the method
    // can use the completion without a lock.
    if (settled.exchange(true)) return;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Worked out before the body is moved into the answer. One byte past the limit was allowed in
    // the read, so a larger size means the response was cut off.
    const bool tooLarge = outcome.how == ending::answered && outcome.body.size() > maxResponseBody;
    result<HTTPResponse> answer = fail("network request failed");
    if (outcome.how == ending::readFailed) answer = fail("network response could not be read");
    else if (tooLarge) answer = fail("network response too large");
    else if (outcome.how == ending::answered) answer = HTTPResponse{outcome.status, std::move(outcome.body)};
    auto finished = std::move(done);
    // A moved-from function has an unspecified state. Clearing it releases what the completion
    // captured, even if a worker holds this request for longer.
    done = nullptr;
    if (finished) finished(std::move(answer));
    // Unread and oversized responses leave no line.
    if (outcome.how == ending::readFailed || tooLarge) return;
    // The line names the first request's host and path, even when a redirect led elsewhere.
    const std::string host = first.url.hostPort();
    const std::string path = pathTemplate(first.url.path);
    if (outcome.how == ending::answered)
        Printf(log, "info", "http %s %s%s -> %d (%s)", first.method, host, path, outcome.status, elapsedText(elapsed));
    else
        Printf(log, "warn", "http %s %s%s failed after %s: %s", first.method, host, path, elapsedText(elapsed),
               errClass(outcome.kind));
}

nativeHTTP::nativeHTTP(std::shared_ptr<appLog> log, httpRules rules, std::shared_ptr<httpTransport> transport,
                       std::size_t maxConcurrent)
    : log_(std::move(log)),
      rules_(std::move(rules)),
      transport_(std::move(transport)),
      workers_(std::make_unique<workPool>(maxConcurrent)),
      deadlines_(std::make_unique<timerQueue>()) {}

nativeHTTP::~nativeHTTP() = default;

exchangeOutcome nativeHTTP::exchange(const outgoingRequest& first, std::chrono::steady_clock::time_point deadline,
                                     std::atomic<bool>& readingBody) const {
    using ending = exchangeOutcome::ending;
    outgoingRequest current = first;
    for (int made = 1;; ++made) {
        auto sent = transport_->send(current, deadline);
        if (!sent) return {ending::exchangeFailed, sent.error().kind};
        std::unique_ptr<responseStream> response = std::move(*sent);
        int code = response->status();
        // A redirect code without a location is treated as a normal answer and its body is read.
        if (std::string location = isRedirect(code) ? response->location() : ""; !location.empty()) {
            auto next = redirectRequest(first, current, code, location, made, rules_);
            // The reason for refusing a redirect is not passed on; the page gets the general
            // failure and the log "transport error".
            if (!next) return {ending::exchangeFailed, failureKind::transport};
            // The old response is released before the next request is sent.
            response.reset();
            current = std::move(*next);
            continue;
        }
        // Set before the read begins, so a deadline that strikes during it is reported as an
        // unreadable response.
        readingBody = true;
        auto body = response->readBody(maxResponseBody + 1);
        if (!body) return {ending::readFailed, body.error().kind};
        return {ending::answered, failureKind::other, code, std::move(*body)};
    }
}

result<HTTPResponse> nativeHTTP::Do(const HTTPRequest& req) const {
    struct waiter {
        fastMutex mu;
        fastCondition cv;
        std::optional<result<HTTPResponse>> answer;
    };
    // Shared with the completion, which may still be notifying after this method has woken and
    // returned.
    auto w = std::make_shared<waiter>();
    start(req, [w](result<HTTPResponse> answer) {
        {
            std::lock_guard lock(w->mu);
            w->answer = std::move(answer);
        }
        w->cv.notify_all();
    });
    // Locked only after start, because a refused request runs the completion on this same thread
    // and takes the lock there. The predicate covers an answer that came before the wait.
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->answer.has_value(); });
    return std::move(*w->answer);
}

// The request waits for a free worker, which runs the exchange; the transport bounds each
// of its steps by the deadline, but not every platform keeps such limits to the
// millisecond, so the timer answers the page at the deadline whatever the exchange does.
void nativeHTTP::start(HTTPRequest req, completion done) const {
    auto first = prepareRequest(req, rules_);
    // A refused request gets no timer, no worker and no log line.
    if (!first) return done(std::unexpected(first.error()));
    auto pending = std::make_shared<pendingRequest>();
    pending->first = std::move(*first);
    // Time starts before the queue, so waiting for a worker uses up the request's limit.
    pending->started = std::chrono::steady_clock::now();
    pending->deadline = pending->started + std::chrono::milliseconds(timeLimitMs(req.TimeoutMs));
    pending->done = std::move(done);
    pending->log = log_;
    // The timer holds only a weak pointer, so a request that ends early is not kept in memory
    // until its deadline.
    deadlines_->at(pending->deadline, [weak = std::weak_ptr<pendingRequest>(pending)] {
        if (auto p = weak.lock())
            p->settle({p->readingBody ? exchangeOutcome::ending::readFailed : exchangeOutcome::ending::exchangeFailed,
                       failureKind::timeout});
    });
    // The closure owns the client and the request, keeping both alive for the whole exchange.
    workers_->run([self = shared_from_this(), pending] {
        if (pending->answered()) return;  // its time ran out while it waited for a worker
        exchangeOutcome outcome;
        try {
            outcome = self->exchange(pending->first, pending->deadline, pending->readingBody);
        } catch (const std::exception&) {
            // Out of memory and the like: the page gets the general failure.
            outcome = {exchangeOutcome::ending::exchangeFailed, failureKind::other};
        }
        // Does nothing if the timer has answered meanwhile; the late outcome is discarded.
        pending->settle(std::move(outcome));
    });
}

void nativeHTTP::stop() const {
    workers_->close();
    deadlines_->close();
}

bool nativeHTTP::waitForRequests(std::chrono::milliseconds limit) const { return workers_->waitUntilIdle(limit); }
