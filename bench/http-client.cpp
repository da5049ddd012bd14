// Times small GETs over one kept-alive connection, through the program's HTTPS client or
// through a bare WinHTTP loop that does only what any WinHTTP client must (the floor).
//   http_bench <https base URL> <requests> [client|bare]   prints "median_ms p95_ms"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: http_bench <https base URL> <requests> [client|bare]\n", stderr);
        return 2;
    }
    std::string base = argv[1];
    int count = std::atoi(argv[2]);
    bool bare = argc > 3 && std::string(argv[3]) == "bare";

    std::function<bool()> get;
    internetHandle session, connection;
    std::shared_ptr<nativeHTTP> client;
    if (bare) {
        get = bareLoop(base, session, connection);
    } else {
        Config cfg;
        cfg.Mode = "live";
        cfg.APIBaseURL = base + "/v1";
        cfg.SupabaseURL = base;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // Logged like every request of the program.
        auto log = std::make_shared<appLog>(std::string(temp) + "pellora-bench.log", 1048576);
        client = newNativeHTTP(log, cfg);
        get = [client, url = base + "/small"] {
            auto got = client->Do({url});
            return got && got->Body == "ok";
        };
    }

    for (int i = 0; i < 20; ++i) get();  // connection and TLS set up
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        bool ok = get();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            std::fprintf(stderr, "request %d failed\n", i);
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f\n", ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]);
    return 0;
}
