// Times small GETs through the program's HTTPS client over one kept-alive connection.
//   http_bench <https base URL> <requests>   prints "median_ms p95_ms"
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "httpclient_windows.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: http_bench <https base URL> <requests>\n", stderr);
        return 2;
    }
    std::string base = argv[1];
    int count = std::atoi(argv[2]);
    Config cfg;
    cfg.Mode = "live";
    cfg.APIBaseURL = base + "/v1";
    cfg.SupabaseURL = base;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // Logged like every request of the program.
    auto log = std::make_shared<appLog>(std::string(temp) + "pellora-bench.log", 1048576);
    auto client = newNativeHTTP(log, cfg);

    for (int i = 0; i < 20; ++i) client->Do({base + "/small"});  // connection and TLS set up
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto got = client->Do({base + "/small"});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!got || got->Body != "ok") {
            std::fprintf(stderr, "request %d failed: %s\n", i, got ? got->Body.c_str() : got.error().text.c_str());
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f\n", ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]);
    return 0;
}
