// Times small GETs over kept-alive connections, through the program's HTTPS client and
// through a bare WinHTTP loop that does only what any WinHTTP client must (the floor).
//   http_bench <https base URL> <requests>
// prints "client_median_ms client_p95_ms bare_median_ms bare_p95_ms".
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "httpclient_windows.h"
#include "url.h"
#include "win32_windows.h"

namespace {

using internetHandle = ownedBy<HINTERNET, WinHttpCloseHandle>;

// One GET of the bare loop: a request on the session's pooled connection, its body read.
bool bareGet(HINTERNET connection, const std::wstring& path) {
    internetHandle request(WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request || !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return false;
    char buffer[4096];
    std::string body;
    for (DWORD got = 0; WinHttpReadData(request.get(), buffer, sizeof buffer, &got) && got > 0;) body.append(buffer, got);
    return body == "ok";
}

std::function<bool()> bareLoop(const std::string& base, internetHandle& session, internetHandle& connection) {
    auto url = parseURL(base + "/small");
    session = internetHandle(WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    connection = internetHandle(WinHttpConnect(session.get(), wide(url->hostName()).c_str(),
                                               static_cast<INTERNET_PORT>(std::atoi(url->port.c_str())), 0));
    std::wstring path = wide(url->requestTarget());
    HINTERNET c = connection.get();
    return [c, path] { return bareGet(c, path); };
}

struct figures {
    std::vector<double> ms;
    double at(std::size_t percent) {
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
    }
};

bool timedGet(const std::function<bool()>& get, figures& into) {
    auto start = std::chrono::steady_clock::now();
    bool ok = get();
    into.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return ok;
}

}  // namespace

// The two loops take turns request by request, so that whatever else the machine does
// weighs on both alike.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: http_bench <https base URL> <requests>\n", stderr);
        return 2;
    }
    std::string base = argv[1];
    int count = std::atoi(argv[2]);

    internetHandle session, connection;
    std::function<bool()> bare = bareLoop(base, session, connection);

    Config cfg;
    cfg.Mode = "live";
    cfg.APIBaseURL = base + "/v1";
    cfg.SupabaseURL = base;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // Logged like every request of the program.
    auto log = std::make_shared<appLog>(std::string(temp) + "pellora-bench.log", 1048576);
    std::shared_ptr<nativeHTTP> http = newNativeHTTP(log, cfg);
    std::function<bool()> client = [http, url = base + "/small"] {
        auto got = http->Do({url});
        return got && got->Body == "ok";
    };

    for (int i = 0; i < 20; ++i) client(), bare();  // connections and TLS set up
    figures clientMs, bareMs;
    for (int i = 0; i < count; ++i) {
        if (!timedGet(client, clientMs) || !timedGet(bare, bareMs)) {
            std::fprintf(stderr, "request %d failed\n", i);
            return 1;
        }
    }
    std::printf("%.3f %.3f %.3f %.3f\n", clientMs.at(50), clientMs.at(95), bareMs.at(50), bareMs.at(95));
    return 0;
}
