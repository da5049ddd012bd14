#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "environment.h"
#include "logging.h"
#include "result.h"
#include "url.h"
#include "work_pool.h"

// The HTTPS client that serves the page's requests: https only, to the configured hosts,
// a few methods and headers, bounded in time and size, logged without query or body.

using headerList = std::vector<std::pair<std::string, std::string>>;

// What the page asks for (the parameter of plHttp).
struct HTTPRequest {
    std::string URL;
    std::string Method;               // empty means GET
    headerList Headers;               // in the page's order; later names replace earlier ones
    std::optional<std::string> Body;  // none: no body; an empty text is sent as an empty body
    std::int64_t TimeoutMs = 0;       // 1..120000, anything else means 30 s
};

// What the page gets back: any HTTP status counts as success.
struct HTTPResponse {
    int Status = 0;
    std::string Body;  // the response's bytes as they came
};

inline constexpr std::size_t maxResponseBody = 5242880;
inline constexpr int maxRequestsPerChain = 3;  // the first request and two redirects

// Fixed when the client is built, only read afterwards.
struct httpRules {
    std::set<std::string> allowed;  // lower-case hosts, with port where configured
    std::string apiHost;            // lower-case host of the API base URL
    std::string userAgent;
};
httpRules httpRulesFor(const Config& cfg, std::string_view version);

// A request as it goes on the wire.
struct outgoingRequest {
    parsedURL url;
    std::string method;
    std::optional<std::string> body;
    headerList headers;  // canonical spelling, the program's own two included
};

// The time limit in milliseconds for what the page asked.
std::int64_t timeLimitMs(std::int64_t requested);

// "content-type" -> "Content-Type".
std::string canonicalHeaderKey(std::string_view name);

// Applies the checks and header rules to what the page asked for.
result<outgoingRequest> prepareRequest(const HTTPRequest& req, const httpRules& rules);

// 301, 302, 303, 307 and 308.
bool isRedirect(int code);

// The next request of a redirect chain, or why the chain stops. `first` is the chain's
// first request, `current` the one that was answered with `code` and `location`, and
// `requestsMade` counts the requests of the chain so far.
result<outgoingRequest> redirectRequest(const outgoingRequest& first, const outgoingRequest& current, int code,
                                        std::string_view location, int requestsMade, const httpRules& rules);

// The path for the log: segments with anything but a-z and "-" become ":x".
std::string pathTemplate(std::string_view path);

// An elapsed time rounded to milliseconds, written like 250ms, 1.204s or 2m0.5s.
std::string elapsedText(std::chrono::nanoseconds elapsed);

enum class failureKind { timeout, transport, other };
std::string_view errClass(failureKind kind);

struct exchangeFailure {
    failureKind kind;
    std::string detail;  // for diagnostics only; the page never sees it
};

// The proxy a request goes through, from HTTPS_PROXY and NO_PROXY (or their lower-case
// spellings) as `env` gives them. Loopback hosts never go through a proxy.
struct proxySetting {
    std::string hostPort;
    std::string user, password;
};
result<std::optional<proxySetting>> proxyFor(const parsedURL& target, const envLookup& env);
// The proxy of HTTPS_PROXY whatever the target; none when it is not set.
result<std::optional<proxySetting>> proxyAddress(const envLookup& env);

// One exchange on the wire, after the response's headers have arrived.
class responseStream {
public:
    virtual ~responseStream() = default;
    virtual int status() const = 0;
    virtual std::string location() const = 0;  // empty without a Location header
    // Reads the body, at most `limit` bytes.
    virtual std::expected<std::string, exchangeFailure> readBody(std::size_t limit) = 0;
};

class httpTransport {
public:
    virtual ~httpTransport() = default;
    // Connects, sends and waits for the response's headers, all before `deadline`.
    virtual std::expected<std::unique_ptr<responseStream>, exchangeFailure> send(
        const outgoingRequest& req, std::chrono::steady_clock::time_point deadline) = 0;
};

struct exchangeOutcome;

// Requests served at the same time; the others wait in order for a free worker.
inline constexpr std::size_t maxConcurrentRequests = 8;

// The client shared by all of the page's requests; safe for concurrent use. Always owned
// by a shared_ptr: requests keep it alive while they run.
class nativeHTTP : public std::enable_shared_from_this<nativeHTTP> {
public:
    nativeHTTP(std::shared_ptr<appLog> log, httpRules rules, std::shared_ptr<httpTransport> transport,
               std::size_t maxConcurrent = maxConcurrentRequests);
    ~nativeHTTP();

    // Serves one request, blocking until it is answered or has failed.
    result<HTTPResponse> Do(const HTTPRequest& req) const;

    // Serves one request on a worker thread and calls `done` once: on that thread, on the
    // deadline's timer thread, or at once on the calling thread when the request is refused.
    using completion = std::function<void(result<HTTPResponse>)>;
    void start(HTTPRequest req, completion done) const;

    // Takes no more requests and drops those still waiting for a worker (their `done` never
    // runs); requests already on the wire end by themselves on their own threads.
    void stop() const;
    // Waits at most `limit` for the requests on the wire to end, so that none is still at
    // work while the program ends; true when none is left.
    bool waitForRequests(std::chrono::milliseconds limit) const;

    const httpRules& rules() const { return rules_; }

private:
    // Sends the request and follows its redirects; reads the body up to one byte past the limit.
    exchangeOutcome exchange(const outgoingRequest& first, std::chrono::steady_clock::time_point deadline,
                             std::atomic<bool>& readingBody) const;

    std::shared_ptr<appLog> log_;
    httpRules rules_;
    std::shared_ptr<httpTransport> transport_;
    std::unique_ptr<workPool> workers_;
    std::unique_ptr<timerQueue> deadlines_;
};
