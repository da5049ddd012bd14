#include "httpclient_windows.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <cwchar>

#include "build_settings.h"
#include "environment.h"
#include "win32_windows.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace {

using clock_type = std::chrono::steady_clock;

using internetHandle = ownedBy<HINTERNET, WinHttpCloseHandle>;

// The TCP connect and the TLS handshake each get at most this, within the request's limit.
// WinHTTP has no handshake limit of its own: the handshake runs inside WinHttpSendRequest,
// where the receive limit bounds each of its reads (not the handshake as a whole).
constexpr std::int64_t connectLimitMs = 15000;
constexpr std::int64_t handshakeLimitMs = 15000;

// Connections WinHTTP keeps per server. It offers no limit across servers and no idle
// time-out of its own choosing: idle connections close on the system's schedule.
constexpr DWORD connectionsPerServer = 8;

std::int64_t remainingMs(clock_type::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
}

// Bounds each blocking step of one request by what is left of its time: while sending,
// which connects and shakes hands first, the receive limit is also the handshake limit;
// from the response on it is all that is left. Setting limits on a connected request costs
// calls into the socket layer, so a step that follows within `reboundSlack` of the last
// setting in the same phase keeps it: such a step can end at most that much past the
// deadline, and the page's answer never waits for it (the client's timer answers then).
class stepLimits {
public:
    static constexpr auto reboundSlack = std::chrono::milliseconds(50);

    stepLimits(HINTERNET request, clock_type::time_point deadline) : request_(request), deadline_(deadline) {}

    // False when the request's time is up or the limits could not be set.
    bool beforeSend() { return bound(phase::sending); }
    bool beforeResponse() { return bound(phase::receiving); }
    clock_type::time_point deadline() const { return deadline_; }

private:
    enum class phase { none, sending, receiving };

    bool bound(phase next) {
        std::int64_t left = remainingMs(deadline_);
        if (left <= 0) return false;
        auto now = clock_type::now();
        if (next == phase_ && now - setAt_ < reboundSlack) return true;
        // WinHTTP takes 0 as "no limit", so at least 1 ms.
        int ms = static_cast<int>(std::max<std::int64_t>(left, 1));
        if (next == phase::sending) {
            int connect = static_cast<int>(std::min<std::int64_t>(ms, connectLimitMs));
            int handshake = static_cast<int>(std::min<std::int64_t>(ms, handshakeLimitMs));
            if (!WinHttpSetTimeouts(request_, ms, connect, ms, handshake)) return false;
        } else {
            // Once the request is out only the receive limits matter, and setting them alone
            // spares the connected socket the rest. Waiting for the response's headers has a
            // limit of its own besides the receive limit.
            DWORD receive = static_cast<DWORD>(ms);
            if (!WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive) ||
                !WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive))
                return false;
        }
        phase_ = next;
        setAt_ = now;
        return true;
    }

    HINTERNET request_;
    clock_type::time_point deadline_;
    phase phase_ = phase::none;
    clock_type::time_point setAt_;
};

exchangeFailure failureOf(DWORD code, clock_type::time_point deadline) {
    if (code == ERROR_WINHTTP_TIMEOUT || clock_type::now() >= deadline)
        return {failureKind::timeout, systemErrorText(code)};
    if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) return {failureKind::other, systemErrorText(code)};
    return {failureKind::transport, "winhttp error " + std::to_string(code)};
}

exchangeFailure lastFailure(clock_type::time_point deadline) { return failureOf(GetLastError(), deadline); }

exchangeFailure timedOut() { return {failureKind::timeout, "time limit reached"}; }

class winhttpResponse : public responseStream {
public:
    winhttpResponse(internetHandle request, stepLimits limits) : request_(std::move(request)), limits_(limits) {}

    int status() const override {
        DWORD code = 0, size = sizeof code;
        WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
        return static_cast<int>(code);
    }

    std::string location() const override {
        DWORD size = 0;
        WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &size, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return {};
        text.resize(size / sizeof(wchar_t));
        return narrow(text);
    }

    std::expected<std::string, exchangeFailure> readBody(std::size_t limit) override {
        std::string body;
        // Small answers are the rule: a small buffer on the stack, not a large one
        // cleared for every read.
        char chunk[16384];
        while (body.size() < limit) {
            if (!limits_.beforeResponse()) return std::unexpected(timedOut());
            DWORD want = static_cast<DWORD>(std::min(sizeof chunk, limit - body.size()));
            DWORD got = 0;
            if (!WinHttpReadData(request_.get(), chunk, want, &got)) return std::unexpected(lastFailure(limits_.deadline()));
            if (got == 0) break;
            body.append(chunk, got);
        }
        return body;
    }

private:
    internetHandle request_;
    stepLimits limits_;
};

// A WinHTTP session: direct, or through the named proxy. Connections are pooled per session.
internetHandle openSession(const std::string& userAgent, const std::string& proxyHostPort) {
    std::wstring proxy = wide(proxyHostPort);
    internetHandle session(proxy.empty() ? WinHttpOpen(wide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                                         : WinHttpOpen(wide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                                       proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return session;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3
        WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD perServer = connectionsPerServer;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &perServer, sizeof perServer);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &perServer, sizeof perServer);
    return session;
}

class winhttpTransport : public httpTransport {
public:
    // The proxy variables are read once, when the client is built.
    explicit winhttpTransport(const std::string& userAgent) {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
            environment_[name] = processEnvironment(name);
        direct_ = openSession(userAgent, "");
        if (auto proxy = proxyAddress(lookup()); proxy && *proxy) proxied_ = openSession(userAgent, (*proxy)->hostPort);
    }

    std::expected<std::unique_ptr<responseStream>, exchangeFailure> send(const outgoingRequest& req,
                                                                         clock_type::time_point deadline) override {
        if (remainingMs(deadline) <= 0) return std::unexpected(timedOut());
        auto proxy = proxyFor(req.url, lookup());
        if (!proxy) return std::unexpected(exchangeFailure{failureKind::transport, proxy.error().text});
        const internetHandle& session = *proxy ? proxied_ : direct_;
        if (!session) return std::unexpected(exchangeFailure{failureKind::transport, "no HTTP session"});

        HINTERNET connection = connectionTo(session.get(), req.url);
        if (!connection) return std::unexpected(lastFailure(deadline));
        internetHandle request(WinHttpOpenRequest(connection, wide(req.method).c_str(),
                                                  wide(req.url.requestTarget()).c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                      WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
        if (!request) return std::unexpected(lastFailure(deadline));
        if (auto prepared = prepare(request.get(), req, *proxy); !prepared) return std::unexpected(prepared.error());

        stepLimits limits(request.get(), deadline);
        if (!limits.beforeSend()) return std::unexpected(timedOut());
        DWORD length = req.body ? static_cast<DWORD>(req.body->size()) : 0;
        void* data = req.body && !req.body->empty() ? const_cast<char*>(req.body->data()) : WINHTTP_NO_REQUEST_DATA;
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0))
            return std::unexpected(lastFailure(deadline));
        if (!limits.beforeResponse()) return std::unexpected(timedOut());
        if (!WinHttpReceiveResponse(request.get(), nullptr)) return std::unexpected(lastFailure(deadline));
        return std::make_unique<winhttpResponse>(std::move(request), limits);
    }

private:
    // The session's handle for a server, made once and kept while the transport lasts (the
    // page talks to a few configured hosts only). It opens no connection by itself: the
    // session pools those.
    HINTERNET connectionTo(HINTERNET session, const parsedURL& url) {
        std::string host = url.hostName();
        INTERNET_PORT port = static_cast<INTERNET_PORT>(url.port.empty() ? 443 : std::stoi(url.port));
        std::lock_guard lock(connectionsMu_);
        auto& handle = connections_[{session, host + ":" + std::to_string(port)}];
        if (!handle) handle = internetHandle(WinHttpConnect(session, wide(host).c_str(), port, 0));
        return handle.get();
    }

    envLookup lookup() const {
        return [this](std::string_view name) {
            auto it = environment_.find(std::string(name));
            return it == environment_.end() ? std::string() : it->second;
        };
    }

    // Options and headers of one request: no cookies, no automatic redirects or
    // sign-in, the proxy's credentials, the prepared headers.
    std::expected<void, exchangeFailure> prepare(HINTERNET request, const outgoingRequest& req,
                                                 const std::optional<proxySetting>& proxy) {
        DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
        if (!proxy || proxy->user.empty()) disabled |= WINHTTP_DISABLE_AUTHENTICATION;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
        DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
        if (proxy && !proxy->user.empty()) {
            std::wstring user = wide(proxy->user), password = wide(proxy->password);
            WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
            WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(), static_cast<DWORD>(password.size()));
        }
        for (const auto& [name, value] : req.headers) {
            std::wstring line = wide(name + ": " + value);
            if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return std::unexpected(exchangeFailure{failureKind::other, "header refused: " + name});
        }
        return {};
    }

    std::map<std::string, std::string> environment_;
    internetHandle direct_, proxied_;
    std::mutex connectionsMu_;
    // Declared after the sessions, so that they close first.
    std::map<std::pair<HINTERNET, std::string>, internetHandle> connections_;
};

}  // namespace

std::shared_ptr<nativeHTTP> newNativeHTTP(std::shared_ptr<appLog> log, const Config& cfg) {
    httpRules rules = httpRulesFor(cfg, buildVersion);
    auto transport = std::make_shared<winhttpTransport>(rules.userAgent);
    return std::make_shared<nativeHTTP>(std::move(log), std::move(rules), std::move(transport));
}
