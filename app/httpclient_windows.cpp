#include "httpclient_windows.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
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

// Bounds the next blocking step by what is left of the request's time; WinHTTP takes 0
// as "no limit", so at least 1 ms.
bool boundNextStep(HINTERNET request, clock_type::time_point deadline, bool handshake = false) {
    std::int64_t left = remainingMs(deadline);
    if (left <= 0) return false;
    int ms = static_cast<int>(std::max<std::int64_t>(left, 1));
    int connect = static_cast<int>(std::min<std::int64_t>(ms, connectLimitMs));
    int receive = handshake ? static_cast<int>(std::min<std::int64_t>(ms, handshakeLimitMs)) : ms;
    // Waiting for the response's headers has a limit of its own besides the receive limit.
    DWORD wait = static_cast<DWORD>(ms);
    return WinHttpSetTimeouts(request, ms, connect, ms, receive) &&
           WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
}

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
    winhttpResponse(internetHandle connection, internetHandle request, clock_type::time_point deadline)
        : connection_(std::move(connection)), request_(std::move(request)), deadline_(deadline) {}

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
        constexpr std::size_t chunk = 65536;
        while (body.size() < limit) {
            if (!boundNextStep(request_.get(), deadline_)) return std::unexpected(timedOut());
            std::size_t want = std::min(chunk, limit - body.size());
            std::size_t have = body.size();
            body.resize(have + want);
            DWORD got = 0;
            if (!WinHttpReadData(request_.get(), body.data() + have, static_cast<DWORD>(want), &got))
                return std::unexpected(lastFailure(deadline_));
            body.resize(have + got);
            if (got == 0) break;
        }
        return body;
    }

private:
    internetHandle connection_;
    internetHandle request_;
    clock_type::time_point deadline_;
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

        INTERNET_PORT port = static_cast<INTERNET_PORT>(req.url.port.empty() ? 443 : std::stoi(req.url.port));
        internetHandle connection(WinHttpConnect(session.get(), wide(req.url.hostName()).c_str(), port, 0));
        if (!connection) return std::unexpected(lastFailure(deadline));
        internetHandle request(WinHttpOpenRequest(connection.get(), wide(req.method).c_str(),
                                                  wide(req.url.requestTarget()).c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                      WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
        if (!request) return std::unexpected(lastFailure(deadline));
        if (auto prepared = prepare(request.get(), req, *proxy); !prepared) return std::unexpected(prepared.error());

        // Sending connects and shakes hands first.
        if (!boundNextStep(request.get(), deadline, true)) return std::unexpected(timedOut());
        DWORD length = req.body ? static_cast<DWORD>(req.body->size()) : 0;
        void* data = req.body && !req.body->empty() ? const_cast<char*>(req.body->data()) : WINHTTP_NO_REQUEST_DATA;
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0))
            return std::unexpected(lastFailure(deadline));
        if (!boundNextStep(request.get(), deadline)) return std::unexpected(timedOut());
        if (!WinHttpReceiveResponse(request.get(), nullptr)) return std::unexpected(lastFailure(deadline));
        return std::make_unique<winhttpResponse>(std::move(connection), std::move(request), deadline);
    }

private:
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
};

}  // namespace

std::shared_ptr<nativeHTTP> newNativeHTTP(std::shared_ptr<appLog> log, const Config& cfg) {
    httpRules rules = httpRulesFor(cfg, buildVersion);
    auto transport = std::make_shared<winhttpTransport>(rules.userAgent);
    return std::make_shared<nativeHTTP>(std::move(log), std::move(rules), std::move(transport));
}
