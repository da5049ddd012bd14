// The HTTPS client over WinHTTP against the local test server (see run.sh).
#include <windows.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

#include "files.h"
#include "httpclient_windows.h"
#include "log_lines.h"
#include "test_folder.h"
#include "win32_windows.h"

namespace {

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The threads of this process now.
std::size_t processThreads() {
    // A thread snapshot covers the whole system whatever process id is passed, which is why the
    // loop compares each entry's owner with this process.
    ownedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    std::size_t n = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    return n;
}

// Read during static initialization, before any test runs. The two addresses below are built from
// it, so it has to stay above them.
const std::string port = environment("PELLORA_TEST_HTTPS_PORT");
// Both names lead to the same local server but are different hosts to the client, which lets one
// server test the rules that separate the API host from the auth host.
const std::string api = "https://127.0.0.1:" + port;  // the API host
const std::string auth = "https://localhost:" + port;  // the auth host

// The API base ends in /v1, yet the tests request paths such as /echo outside it, so what the
// client allows is decided by host and port and not by the base path.
Config liveConfig(const std::string& apiBase, const std::string& authBase) {
    Config cfg;
    cfg.Mode = "live";
    cfg.AllowLive = true;
    cfg.APIBaseURL = apiBase + "/v1";
    cfg.SupabaseURL = authBase;
    cfg.SupabasePublishableKey = "pk";
    return cfg;
}

class httpsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(port.empty()) << "run through tests/https/run.sh"; }
    void TearDown() override { closeClients(); }

    testFolder folder;
    std::shared_ptr<appLog> log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
    std::vector<std::shared_ptr<nativeHTTP>> clients;
    std::shared_ptr<nativeHTTP> client = newClient(liveConfig(api, auth));

    // A client the test closes itself once it is done (see closeClients).
    std::shared_ptr<nativeHTTP> newClient(const Config& cfg) { return clients.emplace_back(newNativeHTTP(log, cfg)); }

    // A request's thread lets go of its client only after the answer is out, so the last
    // owner could be that thread, closing the client's WinHTTP handles while the next test
    // runs or while the process ends. Under Wine, TLS still at work on another thread as
    // the process ends can crash it after every test has passed. So each test waits for its
    // clients to be its own alone and closes them here.
    void closeClients() {
        client.reset();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (auto& c : clients) {
            while (c.use_count() > 1 && std::chrono::steady_clock::now() < until) Sleep(5);
            EXPECT_EQ(c.use_count(), 1) << "a request's thread still holds its client";
            c.reset();
        }
    }

    // A log that cannot be read counts as empty, which is what the test of refused requests
    // compares with.
    std::string logText() { return readWholeFile(log->path()).value_or(""); }

    // What the server saw of an /echo request.
    nlohmann::json echoed(const result<HTTPResponse>& got) {
        // ASSERT_TRUE would not compile in a function that returns a value, so the failure is
        // recorded here and a null JSON value goes back to the caller.
        EXPECT_TRUE(got) << got.error().text;
        if (!got) return {};
        EXPECT_EQ(got->Status, 200);
        return nlohmann::json::parse(got->Body);
    }
};

TEST_F(httpsTest, sendsOnlyAllowedHeadersAndItsOwn) {
    // Mixes names that may pass with names that may not, in varying letter case, so the filter has
    // to match without regard to case.
    headerList page = {{"x-api-key", "k"}, {"Cookie", "session=1"}, {"content-type", "text/plain"}, {"apikey", "pk"},
                       {"AUTHORIZATION", "Bearer t"}, {"Accept", "application/json"}, {"User-Agent", "page"}};
    auto toAPI = echoed(client->Do({api + "/echo", "", page}));
    auto headers = toAPI["headers"];
    EXPECT_FALSE(headers.contains("x-api-key"));
    EXPECT_FALSE(headers.contains("cookie"));
    EXPECT_FALSE(headers.contains("apikey"));  // never to the API host
    EXPECT_EQ(headers["content-type"], "text/plain");
    EXPECT_EQ(headers["authorization"], "Bearer t");
    EXPECT_EQ(headers["accept"], "application/json");
    EXPECT_EQ(headers["user-agent"], "Pellora-Desktop/1.0.21 (Windows)");
    EXPECT_EQ(headers["x-client-platform"], "pellora-desktop");
    EXPECT_EQ(toAPI["method"], "GET");

    // The same list goes to the other host, so the apikey header's different fate depends on the
    // destination alone.
    auto toAuth = echoed(client->Do({auth + "/echo", "", page}));
    EXPECT_EQ(toAuth["headers"]["apikey"], "pk");
}

TEST_F(httpsTest, sendsMethodBodyAndQueryAsAsked) {
    auto patched = echoed(client->Do({api + "/echo?phone=5551234567&a=b c", "patch", {}, std::string("{\"x\":1}")}));
    EXPECT_EQ(patched["method"], "PATCH");
    EXPECT_EQ(patched["body"], "{\"x\":1}");
    EXPECT_EQ(patched["path"], "/echo?phone=5551234567&a=b%20c");

    // An empty string is still a body, unlike an absent one, and must be announced with a length
    // of zero.
    auto empty = echoed(client->Do({api + "/echo", "POST", {}, std::string()}));
    EXPECT_EQ(empty["headers"]["content-length"], "0");
    EXPECT_EQ(empty["body"], "");

    ASSERT_TRUE(logShows(*log, R"(http POST 127\.0\.0\.1:\d+/echo -> 200 )"));
    // The query must stay out of the log. The assertion before this one makes sure the request was
    // logged at all, so finding nothing here means something.
    EXPECT_EQ(logText().find("5551234567"), std::string::npos);
}

TEST_F(httpsTest, refusesWhatIsNotAllowed) {
    // A neighbouring port on the same host, for example 8444 for 8443. The highest port, 65535,
    // has no successor, so 1 is used then.
    std::string otherPort = std::to_string(std::stoi(port) == 65535 ? 1 : std::stoi(port) + 1);
    struct {
        HTTPRequest req;
        std::string want;
    } cases[] = {
        {{"http://127.0.0.1:" + port + "/echo"}, "request blocked: only https URLs are allowed"},
        {{"https://user:pw@127.0.0.1:" + port + "/echo"}, "request blocked: only https URLs are allowed"},
        {{"https://127.0.0.1:" + otherPort + "/echo"}, "request blocked: host \"127.0.0.1:" + otherPort + "\" is not in the allowlist"},
        {{"https://127.0.0.1/echo"}, "request blocked: host \"127.0.0.1\" is not in the allowlist"},
        {{api + "/echo", "head"}, "request blocked: method HEAD"},
        {{api + "/echo", "OPTIONS"}, "request blocked: method OPTIONS"},
    };
    // The expected texts show two more rules: a URL without a port does not match an allowed host
    // that has one, and the method is put in upper case before it is judged, so "head" is reported
    // as HEAD.
    for (const auto& c : cases) {
        auto got = client->Do(c.req);
        ASSERT_FALSE(got) << c.req.URL;
        EXPECT_EQ(got.error().text, c.want);
    }
    EXPECT_EQ(logText(), "");  // refusals are not exchanges
}

TEST_F(httpsTest, anyStatusIsAnAnswer) {
    auto denied = client->Do({api + "/status/401?body=denied"});
    ASSERT_TRUE(denied) << denied.error().text;
    EXPECT_EQ(denied->Status, 401);
    EXPECT_EQ(denied->Body, "denied");
    auto broken = client->Do({api + "/status/503?body=later"});
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->Status, 503);
    // The log has :x where the URL had 401, so the pattern also checks that the number in the path
    // is masked.
    EXPECT_TRUE(logShows(*log, R"(INFO  http GET 127\.0\.0\.1:\d+/status/:x -> 401 \([0-9.hm]+s\)\n)"));
}

TEST_F(httpsTest, bodyOfFiveMebibytesAndNotOneByteMore) {
    // 5 * 1024 * 1024 is 5242880, and the limit is inclusive: this size passes and one byte more
    // fails.
    auto exact = client->Do({api + "/bytes/5242880"});
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(exact->Body.size(), 5242880u);
    auto over = client->Do({api + "/bytes/5242881"});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "network response too large");
}

TEST_F(httpsTest, timeLimitCoversTheWholeExchange) {
    // Both limits, in milliseconds, are far below the 5000 ms stall, so the limit has to end the
    // request.
    for (std::int64_t limit : {1, 300}) {
        auto stalled = client->Do({api + "/stall?ms=5000", "GET", {}, std::nullopt, limit});
        ASSERT_FALSE(stalled) << limit;
        EXPECT_EQ(stalled.error().text, "network request failed");
    }
    // The caller gets a general text, while the log names the timeout as the cause.
    EXPECT_TRUE(logShows(*log, R"(WARN  http GET 127\.0\.0\.1:\d+/stall failed after [0-9.hm]+s: timeout\n$)"));

    // Here the limit runs out while the body is still arriving, which is reported as an unreadable
    // response and not as a failed request.
    auto trickled = client->Do({api + "/trickle", "GET", {}, std::nullopt, 1000});
    ASSERT_FALSE(trickled);
    EXPECT_EQ(trickled.error().text, "network response could not be read");

    // Without a usable limit the default applies, which is far longer than this stall.
    auto late = client->Do({api + "/stall?ms=1500", "GET", {}, std::nullopt, 0});
    ASSERT_TRUE(late) << late.error().text;
    EXPECT_EQ(late->Body, "late");
}

TEST_F(httpsTest, followsTwoRedirectsAndStopsAtTheThird) {
    auto two = client->Do({api + "/chain/2"});
    ASSERT_TRUE(two) << two.error().text;
    EXPECT_EQ(two->Body, "end of chain");

    auto three = client->Do({api + "/chain/3"});
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error().text, "network request failed");
    EXPECT_TRUE(logShows(*log, R"(http GET 127\.0\.0\.1:\d+/chain/:x failed after [0-9.hm]+s: transport error\n$)"));

    // A redirect to another host or to plain http fails with the general text, not with the
    // "request blocked" text that a direct call to such a URL gets.
    for (const std::string& to : std::vector<std::string>{"https://elsewhere.invalid/echo", "http://127.0.0.1:" + port + "/echo"}) {
        auto away = client->Do({api + "/redirect?to=" + to});
        ASSERT_FALSE(away) << to;
        EXPECT_EQ(away.error().text, "network request failed");
    }
}

TEST_F(httpsTest, redirectsCarryCredentialsOnlyWhereTheyBelong) {
    headerList page = {{"Authorization", "Bearer t"}, {"apikey", "pk"}, {"Content-Type", "application/json"}};
    // Same host, 307: method, body and credentials stay.
    auto same = echoed(client->Do({api + "/redirect?status=307&to=/echo", "POST", page, std::string("{}")}));
    EXPECT_EQ(same["method"], "POST");
    EXPECT_EQ(same["body"], "{}");
    EXPECT_EQ(same["headers"]["authorization"], "Bearer t");

    // From the auth host to the API host: neither the bearer token nor the publishable key.
    auto across = echoed(client->Do({auth + "/redirect?to=" + api + "/echo", "GET", page}));
    EXPECT_FALSE(across["headers"].contains("authorization"));
    EXPECT_FALSE(across["headers"].contains("apikey"));
    EXPECT_FALSE(across["headers"].contains("x-api-key"));
    EXPECT_EQ(across["headers"]["x-client-platform"], "pellora-desktop");
}

TEST_F(httpsTest, severalRequestsAreInFlightAtOnce) {
    // The server answers none of them until all four have arrived.
    constexpr int count = 4;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i)
        client->start({api + "/gate?name=four&n=4", "GET", {}, std::nullopt, 20000}, [&](result<HTTPResponse> r) {
            std::lock_guard lock(mu);
            // Eight characters are the length of "released". A failed request stores its error
            // text instead, so the matcher below shows what went wrong.
            answers.push_back(r ? r->Body.substr(0, 8) : r.error().text);
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    // The wait is longer than the 20 second limit of each request, so a request that is never
    // released can still report its timeout first.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == count; }));
    EXPECT_THAT(answers, testing::Each(std::string("released")));
}

TEST_F(httpsTest, refusesACertificateNoAuthorityVouchesFor) {
    std::string untrusted = "https://127.0.0.1:" + environment("PELLORA_TEST_UNTRUSTED_PORT");
    auto other = newClient(liveConfig(untrusted, auth));
    auto got = other->Do({untrusted + "/small"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "network request failed");
    EXPECT_TRUE(logShows(*log, R"(/small failed after [0-9.hm]+s: transport error\n$)"));
}

// Sets a process environment variable for one test.
class scopedEnvironment {
public:
    scopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) { _wputenv_s(name_, value.c_str()); }
    // Setting an empty value with _wputenv_s removes the variable. The object keeps just the
    // name's pointer, so the name must outlive it, as a literal does.
    ~scopedEnvironment() { _wputenv_s(name_, L""); }

private:
    const wchar_t* name_;
};

TEST_F(httpsTest, goesThroughTheProxyOfTheEnvironment) {
    std::string named = "https://api.test.invalid:" + port;  // only the proxy knows where this is
    scopedEnvironment proxy(L"HTTPS_PROXY", wide("http://127.0.0.1:" + environment("PELLORA_TEST_PROXY_PORT")));
    auto viaProxy = newClient(liveConfig(named, auth));  // reads the environment now
    auto got = viaProxy->Do({named + "/small"});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->Body, "ok");
    auto tunnels = viaProxy->Do({auth + "/tunnels"});  // loopback: not through the proxy
    ASSERT_TRUE(tunnels) << tunnels.error().text;
    EXPECT_EQ(nlohmann::json::parse(tunnels->Body), nlohmann::json::array({"api.test.invalid:" + port}));

    {
        // An exemption list that names other hosts leaves the proxy in use for this one.
        scopedEnvironment others(L"NO_PROXY", L"probe,.probe,example.invalid");
        auto stillProxied = newClient(liveConfig(named, auth))->Do({named + "/small"});
        ASSERT_TRUE(stillProxied) << stillProxied.error().text;
        EXPECT_EQ(stillProxied->Body, "ok");
    }
    scopedEnvironment bypass(L"NO_PROXY", L"localhost,test.invalid");
    auto direct = newClient(liveConfig(named, auth))->Do({named + "/small"});
    ASSERT_FALSE(direct);  // the name means nothing without the proxy
    EXPECT_EQ(direct.error().text, "network request failed");
}

}  // namespace

TEST_F(httpsTest, fiveHundredCallsAtOnceAllAnswerOnABoundedNumberOfThreads) {
    client->Do({api + "/small"});  // WinHTTP's own threads, if any, are there before counting
    const std::size_t before = processThreads();
    constexpr int count = 500;
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0, ok = 0;
    std::size_t mostThreads = before;
    for (int i = 0; i < count; ++i)
        client->start({api + "/small"}, [&](result<HTTPResponse> r) {
            std::lock_guard lock(mu);
            ++answered;
            // Successes are counted apart from answers, so the wait also ends when some requests
            // fail and the later check shows how many did.
            if (r && r->Body == "ok") ++ok;
            // Threads are counted inside each callback, while other requests may still be running;
            // a count after the wait could miss the peak.
            mostThreads = std::max(mostThreads, processThreads());
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return answered == count; }));
    EXPECT_EQ(ok, count);
    // The request workers and their deadline timer, with a little room for WinHTTP's own.
    EXPECT_LE(mostThreads, before + maxConcurrentRequests + 4);
}
