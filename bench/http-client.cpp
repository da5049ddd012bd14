// Times small GETs over kept-alive connections: through the program's HTTPS client, through
// a bare WinHTTP loop that does only what any WinHTTP client must (the floor), and through
// the same bare loop handed to a worker thread and waited for, as the client's requests are
// (the floor of a client that never blocks the thread that asks).
//   http_bench <https base URL> <requests>
// prints "client_median_ms client_p95_ms bare_median_ms bare_p95_ms handed_median_ms handed_p95_ms".
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "httpclient_windows.h"
#include "sync.h"
#include "url.h"
#include "win32_windows.h"
#include "work_pool.h"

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

// The bare loop's request run on a pool thread while the caller waits, with the same lock,
// condition and pool as the client's.
std::function<bool()> handedLoop(std::function<bool()> get, workPool& pool) {
    return [get = std::move(get), &pool] {
        struct waiter {
            fastMutex mu;
            fastCondition cv;
            std::optional<bool> ok;
        };
        auto w = std::make_shared<waiter>();
        pool.run([w, &get] {
            bool ok = get();
            {
                std::lock_guard lock(w->mu);
                w->ok = ok;
            }
            w->cv.notify_all();
        });
        std::unique_lock lock(w->mu);
        w->cv.wait(lock, [&] { return w->ok.has_value(); });
        return *w->ok;
    };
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

// The loops take turns in short runs: whatever else the machine does weighs on all of them
// alike, and work a loop leaves behind after its answer (the client writes its log line
// then) is charged to that loop's next request, not to another loop's.
constexpr int turn = 25;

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

    workPool pool(maxConcurrentRequests);
    std::function<bool()> handed = handedLoop(bare, pool);

    struct loop {
        const std::function<bool()>& get;
        figures ms;
    };
    loop loops[] = {{client, {}}, {bare, {}}, {handed, {}}};
    for (int i = 0; i < 20; ++i)
        for (auto& l : loops) l.get();  // connections and TLS set up, threads started
    for (int done = 0; done < count; done += turn) {
        for (auto& l : loops)
            for (int k = 0; k < turn && done + k < count; ++k)
                if (!timedGet(l.get, l.ms)) {
                    std::fprintf(stderr, "request %d failed\n", done + k);
                    return 1;
                }
    }
    for (auto& l : loops) std::printf("%.3f %.3f ", l.ms.at(50), l.ms.at(95));
    std::printf("\n");
    return 0;
}
