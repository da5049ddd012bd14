#include "httpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "files.h"
#include "log_lines.h"
#include "thread_count.h"
#include "ui_queue.h"
#include "test_folder.h"

namespace {

using namespace std::chrono_literals;

httpRules liveRules() {
    Config cfg;
    cfg.Mode = "live";
    cfg.APIBaseURL = "https://api.example.test/v1";
    cfg.SupabaseURL = "https://auth.example.test:8443";
    return httpRulesFor(cfg, "1.0.21");
}

std::string headerValue(const headerList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return "<absent>";
}

struct prepareCase {
    const char* name;
    HTTPRequest req;
    std::string wantError;  // empty: prepared, then `check` runs
    std::function<void(const outgoingRequest&)> check = [](const outgoingRequest&) {};
};

class prepareRequestTest : public testing::TestWithParam<prepareCase> {};

TEST_P(prepareRequestTest, checks) {
    const auto& c = GetParam();
    auto prepared = prepareRequest(c.req, liveRules());
    if (!c.wantError.empty()) {
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().text, c.wantError);
        return;
    }
    ASSERT_TRUE(prepared) << prepared.error().text;
    c.check(*prepared);
}

INSTANTIATE_TEST_SUITE_P(
    cases, prepareRequestTest,
    testing::Values(
        prepareCase{"schemeInCapitals", {"HTTPS://api.example.test/v1/me"}, "",
                    [](const outgoingRequest& r) {
                        EXPECT_EQ(r.url.text(), "https://api.example.test/v1/me");
                        EXPECT_EQ(r.method, "GET");
                        EXPECT_FALSE(r.body);
                    }},
        prepareCase{"plainHTTP", {"http://api.example.test/v1"}, "request blocked: only https URLs are allowed"},
        prepareCase{"userInformation", {"https://me@api.example.test/v1"}, "request blocked: only https URLs are allowed"},
        prepareCase{"notAURL", {"api.example.test/v1"}, "request blocked: only https URLs are allowed"},
        prepareCase{"otherHost", {"https://evil.test/v1"}, "request blocked: host \"evil.test\" is not in the allowlist"},
        prepareCase{"hostInCapitals", {"https://API.Example.Test/v1"}, ""},
        prepareCase{"portMustMatch", {"https://auth.example.test/x"},
                    "request blocked: host \"auth.example.test\" is not in the allowlist"},
        prepareCase{"otherPort", {"https://api.example.test:444/v1"},
                    "request blocked: host \"api.example.test:444\" is not in the allowlist"},
        prepareCase{"methodUpperCased", {"https://api.example.test/v1", "patch"}, "",
                    [](const outgoingRequest& r) { EXPECT_EQ(r.method, "PATCH"); }},
        prepareCase{"headRefused", {"https://api.example.test/v1", "head"}, "request blocked: method HEAD"},
        prepareCase{"headerRules",
                    {"https://auth.example.test:8443/token", "POST",
                     {{"x-api-key", "secret"}, {"Cookie", "a=b"}, {"content-type", "text/plain"},
                      {"Content-Type", "application/json"}, {"apikey", "pk"}, {"AUTHORIZATION", "Bearer t"},
                      {"accept", "*/*"}, {"User-Agent", "page"}, {"X-Client-Platform", "page"}},
                     std::string("{}")},
                    "",
                    [](const outgoingRequest& r) {
                        EXPECT_THAT(r.headers, testing::UnorderedElementsAre(
                                                   testing::Pair("Content-Type", "application/json"),
                                                   testing::Pair("Apikey", "pk"), testing::Pair("Authorization", "Bearer t"),
                                                   testing::Pair("Accept", "*/*"),
                                                   testing::Pair("User-Agent", "Pellora-Desktop/1.0.21 (Windows)"),
                                                   testing::Pair("X-Client-Platform", "pellora-desktop")));
                        EXPECT_EQ(r.body, "{}");
                    }},
        prepareCase{"apikeyNeverToAPIHost", {"https://api.example.test/v1", "GET", {{"ApiKey", "pk"}}}, "",
                    [](const outgoingRequest& r) { EXPECT_EQ(headerValue(r.headers, "Apikey"), "<absent>"); }},
        prepareCase{"emptyBodyIsABody", {"https://api.example.test/v1", "POST", {}, std::string()}, "",
                    [](const outgoingRequest& r) { EXPECT_EQ(r.body, std::string()); }},
        prepareCase{"headerValueWithLineBreak",
                    {"https://api.example.test/v1", "GET", {{"Authorization", "Bearer t\r\nX-Evil: 1"}}},
                    "invalid header field value for \"Authorization\""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(prepareRequestTest, mockModeAllowsNothing) {
    auto prepared = prepareRequest({"https://api.example.test/v1"}, httpRulesFor(Config{}, "1.0.21"));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text, "request blocked: host \"api.example.test\" is not in the allowlist");
}

TEST(timeLimitTest, outOfRangeMeans30Seconds) {
    std::pair<std::int64_t, std::int64_t> cases[] = {{0, 30000}, {-5, 30000}, {120001, 30000}, {120000, 120000}, {1, 1}};
    for (auto [asked, want] : cases) EXPECT_EQ(timeLimitMs(asked), want) << asked;
}

TEST(canonicalHeaderKeyTest, spellings) {
    EXPECT_EQ(canonicalHeaderKey("content-TYPE"), "Content-Type");
    EXPECT_EQ(canonicalHeaderKey("apikey"), "Apikey");
    EXPECT_EQ(canonicalHeaderKey("x-api-key"), "X-Api-Key");
}

struct redirectCase {
    const char* name;
    int status;
    std::string location;
    int requestsMade;
    std::string wantError;
    std::function<void(const outgoingRequest&)> check = [](const outgoingRequest&) {};
};

class redirectRequestTest : public testing::TestWithParam<redirectCase> {};

TEST_P(redirectRequestTest, decides) {
    const auto& c = GetParam();
    auto rules = liveRules();
    rules.allowed.insert("eu.api.example.test");
    auto first = prepareRequest({"https://api.example.test/v1/orders", "POST",
                                 {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}, std::string("{}")},
                                rules);
    ASSERT_TRUE(first);
    first->headers.emplace_back("X-Api-Key", "k");  // as if a header of that name had been sent
    first->headers.emplace_back("Apikey", "pk");
    auto next = redirectRequest(*first, *first, c.status, c.location, c.requestsMade, rules);
    if (!c.wantError.empty()) {
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().text, c.wantError);
        return;
    }
    ASSERT_TRUE(next) << next.error().text;
    c.check(*next);
}

INSTANTIATE_TEST_SUITE_P(
    cases, redirectRequestTest,
    testing::Values(
        redirectCase{"seeOtherBecomesGet", 303, "/v1/orders/7", 1, "",
                     [](const outgoingRequest& r) {
                         EXPECT_EQ(r.url.text(), "https://api.example.test/v1/orders/7");
                         EXPECT_EQ(r.method, "GET");
                         EXPECT_FALSE(r.body);
                         EXPECT_EQ(headerValue(r.headers, "Content-Type"), "<absent>");
                         EXPECT_EQ(headerValue(r.headers, "Authorization"), "Bearer t");
                         EXPECT_EQ(headerValue(r.headers, "X-Api-Key"), "k");
                         EXPECT_EQ(headerValue(r.headers, "Apikey"), "<absent>");
                     }},
        redirectCase{"temporaryKeepsMethodAndBody", 307, "https://api.example.test/v2/orders", 2, "",
                     [](const outgoingRequest& r) {
                         EXPECT_EQ(r.method, "POST");
                         EXPECT_EQ(r.body, "{}");
                         EXPECT_EQ(headerValue(r.headers, "Content-Type"), "application/json");
                     }},
        redirectCase{"subdomainKeepsAuthorization", 308, "https://EU.api.example.test/v1/orders", 1, "",
                     [](const outgoingRequest& r) {
                         EXPECT_EQ(headerValue(r.headers, "Authorization"), "Bearer t");
                         EXPECT_EQ(headerValue(r.headers, "X-Api-Key"), "<absent>");
                         EXPECT_EQ(headerValue(r.headers, "Apikey"), "pk");
                     }},
        redirectCase{"otherHostLosesAuthorizationAndApiKey", 302, "https://auth.example.test:8443/x", 1, "",
                     [](const outgoingRequest& r) {
                         EXPECT_EQ(headerValue(r.headers, "Authorization"), "<absent>");
                         EXPECT_EQ(headerValue(r.headers, "X-Api-Key"), "<absent>");
                         EXPECT_EQ(headerValue(r.headers, "User-Agent"), "Pellora-Desktop/1.0.21 (Windows)");
                     }},
        redirectCase{"notAllowlisted", 302, "https://evil.test/", 1, "redirect to a non-allowlisted host blocked"},
        redirectCase{"downgradeToHTTP", 302, "http://api.example.test/v1", 1, "redirect to a non-allowlisted host blocked"},
        redirectCase{"userInformation", 302, "https://u:p@api.example.test/v1", 1, "redirect to a non-allowlisted host blocked"},
        redirectCase{"thirdRedirect", 302, "/v1/again", 3, "too many redirects"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(pathTemplateTest, replacesIdentifierSegments) {
    std::pair<std::string, std::string> cases[] = {
        {"/v1/desktop/patients/8812/orders", "/:x/desktop/patients/:x/orders"},
        {"/auth/v1/token", "/auth/:x/token"},
        {"/a/B/c_d/e-f/", "/a/:x/:x/e-f/"},
        {"", ""},
        {"//x", "//x"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(pathTemplate(path), want) << path;
}

TEST(elapsedTextTest, roundsToMilliseconds) {
    std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {250ms, "250ms"}, {1204ms, "1.204s"}, {1200400us, "1.2s"}, {2s, "2s"},
        {0ns, "0s"},      {400us, "0s"},      {600us, "1ms"},      {62500ms, "1m2.5s"},
        {120s, "2m0s"},   {3600s, "1h0m0s"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(elapsedText(d), want);
}

struct proxyCase {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::string target;
    std::string want;  // proxy host:port, "" for none, or "error: ..."
};

class proxyForTest : public testing::TestWithParam<proxyCase> {};

TEST_P(proxyForTest, followsTheEnvironment) {
    const auto& c = GetParam();
    auto env = [&](std::string_view name) {
        auto it = c.env.find(name);
        return it == c.env.end() ? std::string() : it->second;
    };
    auto proxy = proxyFor(*parseURL(c.target), env);
    std::string got = !proxy ? "error: " + proxy.error().text : (*proxy ? (*proxy)->hostPort : "");
    EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    cases, proxyForTest,
    testing::Values(
        proxyCase{"none", {}, "https://api.example.test/", ""},
        proxyCase{"upperCase", {{"HTTPS_PROXY", "http://proxy.test:3128"}}, "https://api.example.test/", "proxy.test:3128"},
        proxyCase{"lowerCaseWithoutScheme", {{"https_proxy", "proxy.test:3128"}}, "https://api.example.test/", "proxy.test:3128"},
        proxyCase{"defaultPort", {{"HTTPS_PROXY", "http://proxy.test"}}, "https://api.example.test/", "proxy.test:80"},
        proxyCase{"loopbackDirect", {{"HTTPS_PROXY", "proxy.test:1"}}, "https://127.0.0.1:8443/", ""},
        proxyCase{"localhostDirect", {{"HTTPS_PROXY", "proxy.test:1"}}, "https://localhost/", ""},
        proxyCase{"noProxyStar", {{"HTTPS_PROXY", "proxy.test:1"}, {"NO_PROXY", "*"}}, "https://api.example.test/", ""},
        proxyCase{"noProxyDomainAndSubdomains", {{"HTTPS_PROXY", "proxy.test:1"}, {"no_proxy", "other.test, example.test"}},
                  "https://api.example.test/", ""},
        proxyCase{"noProxyDotOnlySubdomains", {{"HTTPS_PROXY", "proxy.test:1"}, {"NO_PROXY", ".api.example.test"}},
                  "https://api.example.test/", "proxy.test:1"},
        proxyCase{"noProxyOtherPort", {{"HTTPS_PROXY", "proxy.test:1"}, {"NO_PROXY", "api.example.test:8443"}},
                  "https://api.example.test/", "proxy.test:1"},
        proxyCase{"noProxySamePort", {{"HTTPS_PROXY", "proxy.test:1"}, {"NO_PROXY", "api.example.test:443"}},
                  "https://api.example.test/", ""},
        proxyCase{"noProxyNetwork", {{"HTTPS_PROXY", "proxy.test:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
        proxyCase{"socksRefused", {{"HTTPS_PROXY", "socks5://proxy.test:1080"}}, "https://api.example.test/",
                  "error: unsupported proxy scheme socks5"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(proxyForTest, credentialsComeFromTheProxyAddress) {
    auto env = [](std::string_view name) { return name == "HTTPS_PROXY" ? std::string("http://me%40x:p%3Aw@proxy.test:3128") : ""; };
    auto proxy = proxyFor(*parseURL("https://api.example.test/"), env);
    ASSERT_TRUE(proxy && *proxy);
    EXPECT_EQ((*proxy)->user, "me@x");
    EXPECT_EQ((*proxy)->password, "p:w");
}

// A scripted server: answers by URL, records what was sent.
struct fakeAnswer {
    int status = 200;
    std::string location;
    std::string body;
    std::optional<failureKind> sendFails, readFails;
};

class fakeTransport : public httpTransport {
public:
    std::map<std::string, fakeAnswer> answers;
    std::vector<outgoingRequest> sent;
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    std::function<void()> onSend = [] {};
    std::function<void()> onRead = [] {};

    std::size_t sentCount() {
        std::lock_guard lock(mu_);
        return sent.size();
    }

    std::expected<std::unique_ptr<responseStream>, exchangeFailure> send(
        const outgoingRequest& req, std::chrono::steady_clock::time_point deadline) override {
        onSend();
        std::lock_guard lock(mu_);
        sent.push_back(req);
        deadlines.push_back(deadline);
        fakeAnswer a = answers.count(req.url.text()) ? answers[req.url.text()] : fakeAnswer{404};
        if (a.sendFails) return std::unexpected(exchangeFailure{*a.sendFails, "scripted"});
        return std::make_unique<stream>(a, onRead);
    }

private:
    struct stream : responseStream {
        stream(fakeAnswer a, std::function<void()> onRead) : a_(std::move(a)), onRead_(std::move(onRead)) {}
        int status() const override { return a_.status; }
        std::string location() const override { return a_.location; }
        std::expected<std::string, exchangeFailure> readBody(std::size_t limit) override {
            onRead_();
            if (a_.readFails) return std::unexpected(exchangeFailure{*a_.readFails, "scripted"});
            return a_.body.substr(0, limit);
        }
        fakeAnswer a_;
        std::function<void()> onRead_;
    };
    std::mutex mu_;
};

class nativeHTTPTest : public testing::Test {
protected:
    testFolder folder;
    std::shared_ptr<appLog> log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
    std::shared_ptr<fakeTransport> transport = std::make_shared<fakeTransport>();
    std::shared_ptr<nativeHTTP> client = std::make_shared<nativeHTTP>(log, liveRules(), transport);

    std::string logText() { return readWholeFile(log->path()).value_or(""); }
    // A request answered by its exchange, once its log line is written: each request's line
    // then comes before the next one's.
    result<HTTPResponse> ask(const HTTPRequest& req) {
        auto answer = client->Do(req);
        EXPECT_TRUE(client->waitForRequests(10s)) << "the request's work ended";
        return answer;
    }
};

TEST_F(nativeHTTPTest, answersAnyStatusAndLogsWithoutQueryOrIdentifiers) {
    transport->answers["https://api.example.test/v1/desktop/patients/8812/orders?phone=5551234567"] = {401, "", "denied"};
    auto got = client->Do({"https://api.example.test/v1/desktop/patients/8812/orders?phone=5551234567"});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->Status, 401);
    EXPECT_EQ(got->Body, "denied");
    EXPECT_TRUE(logShows(*log, R"(INFO  http GET api\.example\.test/:x/desktop/patients/:x/orders -> 401 \([0-9.hm]+s\)\n$)"));
}

TEST_F(nativeHTTPTest, bodyLimitIsInclusive) {
    transport->answers["https://api.example.test/exact"] = {200, "", std::string(maxResponseBody, 'a')};
    transport->answers["https://api.example.test/over"] = {200, "", std::string(maxResponseBody + 1, 'a')};
    auto exact = client->Do({"https://api.example.test/exact"});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->Body.size(), maxResponseBody);
    ASSERT_TRUE(logShows(*log, R"(/exact -> 200 .*\n$)"));
    auto over = client->Do({"https://api.example.test/over"});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "network response too large");
    // No line for a response that was too large: the next request's line follows the first.
    transport->answers["https://api.example.test/next"] = {200, "", "ok"};
    ASSERT_TRUE(client->Do({"https://api.example.test/next"}));
    EXPECT_TRUE(logShows(*log, R"(/exact -> 200 [^\n]*\n[^\n]*/next -> 200 [^\n]*\n$)"));
}

TEST_F(nativeHTTPTest, failuresReachThePageAsFixedTexts) {
    transport->answers["https://api.example.test/stall"] = {.sendFails = failureKind::timeout};
    transport->answers["https://api.example.test/tls"] = {.sendFails = failureKind::transport};
    transport->answers["https://api.example.test/cut"] = {.readFails = failureKind::transport};
    EXPECT_EQ(ask({"https://api.example.test/stall"}).error().text, "network request failed");
    EXPECT_EQ(ask({"https://api.example.test/tls", "delete"}).error().text, "network request failed");
    EXPECT_EQ(ask({"https://api.example.test/cut"}).error().text, "network response could not be read");
    // An unread response leaves no line: the last one is still the failed exchange's.
    EXPECT_TRUE(logShows(*log, R"(WARN  http GET api\.example\.test/stall failed after [0-9.hm]+s: timeout\n)"
                               R"([^\n]*WARN  http DELETE api\.example\.test/tls failed after [0-9.hm]+s: transport error\n$)"));
}

TEST_F(nativeHTTPTest, followsTwoRedirectsButNotThree) {
    transport->answers["https://api.example.test/a"] = {302, "/b"};
    transport->answers["https://api.example.test/b"] = {302, "/c"};
    transport->answers["https://api.example.test/c"] = {200, "", "done"};
    auto two = ask({"https://api.example.test/a"});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->Body, "done");
    EXPECT_EQ(transport->sent.size(), 3u);

    transport->answers["https://api.example.test/c"] = {302, "/d"};
    transport->answers["https://api.example.test/d"] = {200, "", "too far"};
    auto three = ask({"https://api.example.test/a"});
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error().text, "network request failed");
    EXPECT_EQ(transport->sent.size(), 6u);  // /d was never asked for
    EXPECT_TRUE(logShows(*log, R"(http GET api\.example\.test/a failed after [0-9.hm]+s: transport error\n$)"));
}

TEST_F(nativeHTTPTest, redirectWithoutLocationIsTheAnswer) {
    transport->answers["https://api.example.test/moved"] = {302, "", "no location"};
    auto got = client->Do({"https://api.example.test/moved"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, 302);
}

TEST_F(nativeHTTPTest, oneDeadlineCoversTheWholeChain) {
    transport->answers["https://api.example.test/a"] = {307, "/b"};
    transport->answers["https://api.example.test/b"] = {200};
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Do({"https://api.example.test/a", "GET", {}, std::nullopt, 0}));
    auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(transport->deadlines.size(), 2u);
    EXPECT_EQ(transport->deadlines[0], transport->deadlines[1]);
    EXPECT_GE(transport->deadlines[0], before + 30s);
    EXPECT_LE(transport->deadlines[0], after + 30s);
}

// A transport step that does not return until the test lets it.
struct heldStep {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int entered = 0;
    void wait() {
        std::unique_lock lock(mu);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
    // Whether n steps have come to the hold within the limit.
    bool waitUntilEntered(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return entered >= n; });
    }
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
};

TEST_F(nativeHTTPTest, deadlineEndsTheWaitEvenWhenTheTransportOverstays) {
    auto held = std::make_shared<heldStep>();
    transport->answers["https://api.example.test/slow"] = {200, "", "late"};
    transport->onSend = [held] { held->wait(); };
    auto stalled = client->Do({"https://api.example.test/slow", "GET", {}, std::nullopt, 50});
    held->release();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text, "network request failed");
    EXPECT_TRUE(logShows(*log, R"(WARN  http GET api\.example\.test/slow failed after [0-9.hm]+s: timeout\n$)"));
}

TEST_F(nativeHTTPTest, deadlineWhileReadingTheBody) {
    auto held = std::make_shared<heldStep>();
    transport->answers["https://api.example.test/slow"] = {200, "", "late"};
    transport->onRead = [held] { held->wait(); };
    auto trickled = client->Do({"https://api.example.test/slow", "GET", {}, std::nullopt, 50});
    held->release();
    ASSERT_FALSE(trickled);
    EXPECT_EQ(trickled.error().text, "network response could not be read");
    EXPECT_EQ(logText(), "");
}

TEST_F(nativeHTTPTest, requestsRunOnTheirOwnThreadsAtOnce) {
    constexpr int inFlight = 4;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    transport->onSend = [&] {
        std::unique_lock lock(mu);
        ++arrived;
        cv.notify_all();
        // Every request waits until all of them are in flight: serial handling would hang here.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived == inFlight; }));
    };
    transport->answers["https://api.example.test/x"] = {200, "", "ok"};
    std::vector<std::string> answers;
    for (int i = 0; i < inFlight; ++i)
        client->start({"https://api.example.test/x"}, [&](result<HTTPResponse> r) {
            std::lock_guard lock(mu);
            answers.push_back(r ? r->Body : r.error().text);
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return answers.size() == inFlight; }));
    EXPECT_THAT(answers, testing::Each(std::string("ok")));
}

TEST_F(nativeHTTPTest, fiveHundredRequestsAtOnceAllAnswerOnABoundedNumberOfThreads) {
    const std::size_t before = baselineThreadCount();
    std::atomic<int> sending{0}, mostSending{0};
    std::atomic<std::size_t> mostThreads{0};
    transport->onSend = [&] {
        int n = ++sending;
        for (int seen = mostSending; n > seen && !mostSending.compare_exchange_weak(seen, n);) {
        }
        std::size_t threads = processThreadCount();
        for (std::size_t seen = mostThreads; threads > seen && !mostThreads.compare_exchange_weak(seen, threads);) {
        }
        std::this_thread::sleep_for(2ms);
        --sending;
    };
    for (int i = 0; i < 500; ++i)
        transport->answers["https://api.example.test/n/" + std::to_string(i)] = {200, "", std::to_string(i)};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> answers;
    for (int i = 0; i < 500; ++i)
        client->start({"https://api.example.test/n/" + std::to_string(i), "GET", {}, std::nullopt, 60000},
                      [&](result<HTTPResponse> r) {
                          std::lock_guard lock(mu);
                          answers.push_back(r ? r->Body : r.error().text);
                          cv.notify_all();
                      });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return answers.size() == 500; }));
    std::vector<std::string> want;
    for (int i = 0; i < 500; ++i) want.push_back(std::to_string(i));
    EXPECT_THAT(answers, testing::UnorderedElementsAreArray(want));
    EXPECT_EQ(mostSending.load(), static_cast<int>(maxConcurrentRequests));
    EXPECT_LE(mostThreads.load(), before + maxConcurrentRequests + 1);  // the workers and the deadline timer
}

TEST_F(nativeHTTPTest, aRequestWaitingForAWorkerIsAnsweredAtItsDeadline) {
    auto one = std::make_shared<nativeHTTP>(log, liveRules(), transport, 1);
    auto held = std::make_shared<heldStep>();
    transport->answers["https://api.example.test/slow"] = {200, "", "late"};
    transport->answers["https://api.example.test/queued"] = {200, "", "never sent"};
    transport->onSend = [held] { held->wait(); };
    std::atomic<bool> slowAnswered = false;
    one->start({"https://api.example.test/slow", "GET", {}, std::nullopt, 60000}, [&](result<HTTPResponse>) { slowAnswered = true; });
    auto queued = one->Do({"https://api.example.test/queued", "GET", {}, std::nullopt, 50});
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().text, "network request failed");
    EXPECT_FALSE(slowAnswered);
    held->release();
    for (int i = 0; i < 500 && !slowAnswered; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(slowAnswered);
    EXPECT_EQ(transport->sentCount(), 1u);  // the queued request never went out
}

// After the program's end, late answers reach neither the page nor the program: requests
// still waiting are dropped, and a request on the wire finishes into a closed queue.
TEST_F(nativeHTTPTest, afterStopNothingReachesTheClosedQueueOrItsOwner) {
    struct owner {
        std::shared_ptr<uiQueue> queue = std::make_shared<uiQueue>();
        std::vector<std::string> answered;
    };
    auto one = std::make_shared<nativeHTTP>(log, liveRules(), transport, 1);
    auto held = std::make_shared<heldStep>();
    std::atomic<int> sendsDone{0};
    transport->answers["https://api.example.test/x"] = {200, "", "ok"};
    transport->onSend = [held, &sendsDone] {
        held->wait();
        ++sendsDone;
    };
    auto o = std::make_unique<owner>();
    std::atomic<int> completions{0};
    for (int i = 0; i < 3; ++i)
        one->start({"https://api.example.test/x", "GET", {}, std::nullopt, 60000},
                   [queue = o->queue, raw = o.get(), &completions](result<HTTPResponse> r) {
                       ++completions;
                       queue->onUI([raw, r] { raw->answered.push_back(r ? r->Body : r.error().text); });
                   });
    ASSERT_TRUE(held->waitUntilEntered(1, 10s)) << "the first is on the wire, two wait for the worker";
    one->stop();
    o->queue->close();
    o.reset();
    held->release();
    EXPECT_TRUE(one->waitForRequests(10s)) << "the request on the wire ended";
    EXPECT_EQ(sendsDone.load(), 1);
    EXPECT_EQ(completions.load(), 1);
}

}  // namespace
