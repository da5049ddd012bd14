#include "hostcalls.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

rpcMessage call(std::string_view text) {
    auto m = parseCall(text);
    EXPECT_TRUE(m) << text;
    return m.value_or(rpcMessage{});
}

TEST(parseCallTest, onlyWellFormedCallsWithAPositiveIdAreAnswered) {
    struct callCase {
        const char* text;
        bool answered;
    };
    const callCase cases[] = {
        {R"({"id":1,"method":"plHostInfo","params":[]})", true},
        {R"({"id":9007199254740993,"method":"plHostInfo"})", true},
        {R"({"id":7,"method":"plMinimize"})", true},
        {R"({"id":7,"method":"plMinimize","params":null,"extra":{}})", true},
        {R"({"ID":7,"Method":"plMinimize"})", true},
        {R"({"id":7,"ID":0,"method":"plMinimize"})", false},
        {R"({"id":0,"method":"plHostInfo","params":[]})", false},
        {R"({"id":-3,"method":"plHostInfo","params":[]})", false},
        {R"({"id":"4","method":"plHostInfo","params":[]})", false},
        {R"({"id":1.5,"method":"plHostInfo"})", false},
        {R"({"method":"plHostInfo"})", false},
        {R"({"id":18446744073709551615,"method":"plHostInfo"})", false},
        {R"({"id":2,"method":5})", false},
        {R"({"id":2,"method":"plLog","params":{"0":"info"}})", false},
        {R"([1,"plHostInfo"])", false},
        {"plHostInfo()", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCall(c.text).has_value(), c.answered);
    }
    auto m = call(R"({"id":12,"method":"plSecureSet","params":["k",{"a":[1,2]}]})");
    EXPECT_EQ(m.ID, 12);
    EXPECT_EQ(m.Method, "plSecureSet");
    ASSERT_EQ(m.Params.size(), 2u);
    EXPECT_EQ(m.Params[1], nlohmann::ordered_json::parse(R"({"a":[1,2]})"));
}

TEST(paramTest, decodesEachTypeAndNamesWhatWentWrong) {
    auto m = call(R"({"id":1,"method":"x","params":["text",true,42,1.5,null,"1",{"a":1},-9007199254740991]})");
    EXPECT_EQ(param<std::string>(m, 0).value(), "text");
    EXPECT_EQ(param<bool>(m, 1).value(), true);
    EXPECT_EQ(param<std::int64_t>(m, 2).value(), 42);
    EXPECT_EQ(param<double>(m, 3).value(), 1.5);
    EXPECT_EQ(param<double>(m, 2).value(), 42.0);
    EXPECT_EQ(param<std::int64_t>(m, 7).value(), -9007199254740991);
    // JSON null is the zero value of every type.
    EXPECT_EQ(param<std::string>(m, 4).value(), "");
    EXPECT_EQ(param<bool>(m, 4).value(), false);
    EXPECT_EQ(param<std::int64_t>(m, 4).value(), 0);
    EXPECT_EQ(param<double>(m, 4).value(), 0.0);
    EXPECT_EQ(param<nlohmann::ordered_json>(m, 6).value(), nlohmann::ordered_json::parse(R"({"a":1})"));

    auto errorOf = [](const auto& r) { return r ? std::string("no error") : r.error().text; };
    EXPECT_EQ(errorOf(param<std::string>(m, 8)), "missing parameter 8");
    EXPECT_EQ(errorOf(param<bool>(m, 0)), "json: cannot decode string into bool");
    EXPECT_EQ(errorOf(param<bool>(m, 5)), "json: cannot decode string into bool");
    EXPECT_EQ(errorOf(param<std::string>(m, 2)), "json: cannot decode number 42 into string");
    EXPECT_EQ(errorOf(param<std::int64_t>(m, 3)), "json: cannot decode number 1.5 into int64");
    EXPECT_EQ(errorOf(param<double>(m, 6)), "json: cannot decode object into float64");
}

TEST(paramTest, thePagesHTTPRequestKeepsItsHeadersInOrder) {
    auto m = call(R"({"id":1,"method":"plHttp","params":[{"url":"https://api.example/v1/x?q=1","method":"POST",
        "headers":{"Content-Type":"application/json","accept":"*/*","Authorization":"Bearer t"},"body":"{}","timeoutMs":5000,"extra":1}]})");
    auto req = param<HTTPRequest>(m, 0);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->URL, "https://api.example/v1/x?q=1");
    EXPECT_EQ(req->Method, "POST");
    EXPECT_EQ(req->Headers, (headerList{{"Content-Type", "application/json"}, {"accept", "*/*"}, {"Authorization", "Bearer t"}}));
    EXPECT_EQ(req->Body, "{}");
    EXPECT_EQ(req->TimeoutMs, 5000);

    struct requestCase {
        const char* param;
        const char* error;  // empty: decodes
        std::optional<std::string> body;
    };
    const requestCase cases[] = {
        {R"({"URL":"https://a.example/","Body":""})", "", ""},
        {R"({"url":"https://a.example/","body":null})", "", std::nullopt},
        {R"({"url":"https://a.example/"})", "", std::nullopt},
        {R"({"url":5})", "json: cannot decode number 5 into string (HTTPRequest.url)", std::nullopt},
        {R"({"url":"https://a.example/","headers":["accept"]})", "json: cannot decode array into map[string]string (HTTPRequest.headers)", std::nullopt},
        {R"({"url":"https://a.example/","headers":{"accept":1}})", "json: cannot decode number 1 into string (HTTPRequest.headers)", std::nullopt},
        {R"({"url":"https://a.example/","timeoutMs":1.5})", "json: cannot decode number 1.5 into int64 (HTTPRequest.timeoutMs)", std::nullopt},
        {R"("https://a.example/")", "json: cannot decode string into HTTPRequest", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        auto r = param<HTTPRequest>(call(std::string(R"({"id":1,"method":"plHttp","params":[)") + c.param + "]}"), 0);
        if (*c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->URL, "https://a.example/");
            EXPECT_EQ(r->Body, c.body);
        }
    }
    auto none = param<HTTPRequest>(call(R"({"id":1,"method":"plHttp","params":[]})"), 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "missing parameter 0");
}

TEST(resolveExpressionTest, answersAreSafeInsideAScript) {
    struct answerCase {
        const char* name;
        result<json> answer;
        const char* expression;
    };
    const answerCase cases[] = {
        {"null", json(nullptr), "window.__plHost&&window.__plHost.resolve(3,true,null)"},
        {"bool", json(false), "window.__plHost&&window.__plHost.resolve(3,true,false)"},
        {"markup", json("</script><b>&amp;"),
         R"(window.__plHost&&window.__plHost.resolve(3,true,"\u003c/script\u003e\u003cb\u003e\u0026amp;"))"},
        {"line separators", json("a\u2028b\u2029c"), R"(window.__plHost&&window.__plHost.resolve(3,true,"a\u2028b\u2029c"))"},
        {"other text kept", json("é \"q\" \\"), R"(window.__plHost&&window.__plHost.resolve(3,true,"é \"q\" \\"))"},
        {"object", json({{"status", 200}, {"body", "<ok>"}}),
         R"(window.__plHost&&window.__plHost.resolve(3,true,{"body":"\u003cok\u003e","status":200}))"},
        {"failure text", std::unexpected(error{"blocked"}), R"(window.__plHost&&window.__plHost.resolve(3,false,"blocked"))"},
        {"failure with markup", std::unexpected(error{"a<b>"}), R"(window.__plHost&&window.__plHost.resolve(3,false,"a\u003cb\u003e"))"},
        {"failure text that is not UTF-8", std::unexpected(error{"bad \xff byte"}),
         "window.__plHost&&window.__plHost.resolve(3,false,\"bad \xEF\xBF\xBD byte\")"},
        {"value without JSON text", json(std::string("bad \xff utf-8")),
         R"(window.__plHost&&window.__plHost.resolve(3,false,"internal error"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveExpression(3, c.answer), c.expression);
    }
}

TEST(eventExpressionTest, typeAndPayloadAreEncodedAndAPayloadWithoutJSONTextSendsNothing) {
    EXPECT_EQ(eventExpression("window:attention", std::nullopt), R"(window.PelloraDesktop&&window.PelloraDesktop.dispatch("window:attention"))");
    EXPECT_EQ(eventExpression("window:mode", json("compact")),
              R"(window.PelloraDesktop&&window.PelloraDesktop.dispatch("window:mode","compact"))");
    EXPECT_EQ(eventExpression("reader:cue", json(nullptr)), R"(window.PelloraDesktop&&window.PelloraDesktop.dispatch("reader:cue",null))");
    EXPECT_EQ(eventExpression("bridge:patient-context", json({{"lastName", "</script>"}})),
              R"(window.PelloraDesktop&&window.PelloraDesktop.dispatch("bridge:patient-context",{"lastName":"\u003c/script\u003e"}))");
    EXPECT_FALSE(eventExpression("bridge:patient-context", json({{"lastName", std::string("\xc3")}})));
}

TEST(eventExpressionTest, aPayloadGivenAsTextReachesThePageAsThatJSONValue) {
    // The page parses the text itself, as JSON: members keep their order, "__proto__" stays a
    // member, and the text is made script-safe without being decoded here, however deep.
    EXPECT_EQ(eventExpressionForText("bridge:patient-context", R"({"version":1,"z":1.50,"a":"</script>& "})"),
              "window.PelloraDesktop&&window.PelloraDesktop.dispatch(\"bridge:patient-context\","
              R"(JSON.parse("{\"version\":1,\"z\":1.50,\"a\":\"\u003c/script\u003e\u0026\u2028\"}")))");
    EXPECT_EQ(eventExpressionForText("bridge:patient-context", R"({"__proto__":{"x":1},"__proto__":2})"),
              "window.PelloraDesktop&&window.PelloraDesktop.dispatch(\"bridge:patient-context\","
              R"(JSON.parse("{\"__proto__\":{\"x\":1},\"__proto__\":2}")))");
    std::string deep = R"({"version":1,"d":)" + std::string(30000, '[') + std::string(30000, ']') + "}";
    auto expr = eventExpressionForText("bridge:patient-context", deep);
    ASSERT_TRUE(expr);
    EXPECT_EQ(expr->size(), deep.size() + 6 + std::string_view("window.PelloraDesktop&&window.PelloraDesktop.dispatch(\"bridge:patient-context\",JSON.parse(\"\"))").size());
    EXPECT_FALSE(eventExpressionForText("bridge:patient-context", "\"\xc3\""));
}

TEST(externalAllowedTest, telephoneLinksAndTheMakersHttpsPagesOnly) {
    struct linkCase {
        const char* url;
        const char* opens;  // what the shell is handed; null: refused
    };
    const linkCase cases[] = {
        {"tel:5551234567", "tel:5551234567"},
        {"tel:+15551234567", "tel:+15551234567"},
        {"tel:5551234", "tel:5551234"},
        {"tel:123456789012345", "tel:123456789012345"},
        {"tel:555123", nullptr},
        {"tel:1234567890123456", nullptr},
        {"tel:555-123-4567", nullptr},
        {"TEL:5551234567", nullptr},
        {"tel:5551234567\n", nullptr},
        {"https://pellora-health.example/help", "https://pellora-health.example/help"},
        {"https://shop.pellora-health.example/x?y=1#top", "https://shop.pellora-health.example/x?y=1#top"},
        {"https://SHOP.Pellora-Health.example:443/", "https://shop.pellora-health.example:443/"},
        {"https://go.microsoft.com/fwlink/p/?LinkId=2124703", "https://go.microsoft.com/fwlink/p/?LinkId=2124703"},
        {"HTTPS://pellora-health.example/", "https://pellora-health.example/"},
        {"https://pellora-health.example/a b\"<", "https://pellora-health.example/a%20b%22%3C"},
        {"http://pellora-health.example/", nullptr},
        {"https://evilpellora-health.example/", nullptr},
        {"https://pellora-health.example.evil.example/", nullptr},
        {"https://www.go.microsoft.com/", nullptr},
        {"https://user@evil.example/?pellora-health.example", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///C:/Windows/notepad.exe", nullptr},
        {"https:///pellora-health.example", nullptr},
        {"not a url", nullptr},
        // A browser reads another host out of these than a lax parser would.
        {"https://evil.test\\@pellora-health.example/", nullptr},
        {"https://evil.test\\.pellora-health.example/", nullptr},
        {"https://evil.test%5C@pellora-health.example/", nullptr},
        {"https://staff@pellora-health.example/", nullptr},
        {"https://pellora-health.example@evil.test/", nullptr},
        {"https://evil.test?@pellora-health.example/", nullptr},
        {"https://evil.test#@pellora-health.example/", nullptr},
        {"https://evil.test\t@pellora-health.example/", nullptr},
        {"https://evil.test^.pellora-health.example/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto link = externalLink(c.url, "pellora-health.example", "go.microsoft.com");
        EXPECT_EQ(link.has_value(), c.opens != nullptr);
        if (link && c.opens) EXPECT_EQ(*link, c.opens);
        EXPECT_EQ(externalAllowed(c.url, "pellora-health.example", "go.microsoft.com"), c.opens != nullptr);
    }
}

TEST(pageCallRulesTest, logLevelsModesAndTheMiniBarFit) {
    EXPECT_EQ(pageLogLevel("warn"), "warn");
    EXPECT_EQ(pageLogLevel("error"), "error");
    EXPECT_EQ(pageLogLevel("info"), "info");
    EXPECT_EQ(pageLogLevel("ERROR"), "info");
    EXPECT_EQ(pageLogLevel("debug"), "info");
    EXPECT_EQ(pageLogLevel(""), "info");

    struct modeCase {
        const char* params;
        std::optional<bool> compact;
        const char* error;
    };
    const modeCase modes[] = {
        {R"(["full"])", false, ""},
        {R"(["compact"])", true, ""},
        {R"(["Full"])", std::nullopt, "unknown mode"},
        {R"([null])", std::nullopt, "unknown mode"},
        {R"([])", std::nullopt, "missing parameter 0"},
        {R"([1])", std::nullopt, "json: cannot decode number 1 into string"},
    };
    for (const auto& c : modes) {
        SCOPED_TRACE(c.params);
        auto r = compactFromMode(call(std::string(R"({"id":1,"method":"plSetMode","params":)") + c.params + "}"));
        if (c.compact) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, *c.compact);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        }
    }

    struct fitCase {
        const char* params;
        double scale, height;
        const char* error;
    };
    const fitCase fits[] = {
        {"[1.5]", 1.5, 92, ""},
        {"[0.5, 420]", 0.5, 420, ""},
        {"[5, 92]", 5, 92, ""},
        {"[0.49]", 0, 0, "invalid scale"},
        {"[5.01]", 0, 0, "invalid scale"},
        {"[]", 0, 0, "invalid scale"},
        {R"(["1.5"])", 0, 0, "invalid scale"},
        {"[null]", 0, 0, "invalid scale"},
        {"[1.5, 421]", 0, 0, "invalid height"},
        {"[1.5, 91.9]", 0, 0, "invalid height"},
        {"[1.5, null]", 0, 0, "invalid height"},
        {R"([1.5, "92"])", 0, 0, "invalid height"},
        {"[0.1, 1000]", 0, 0, "invalid scale"},
    };
    for (const auto& c : fits) {
        SCOPED_TRACE(c.params);
        auto r = compactFitFrom(call(std::string(R"({"id":1,"method":"plFitCompact","params":)") + c.params + "}"));
        if (*c.error == '\0') {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->scale, c.scale);
            EXPECT_EQ(r->height, c.height);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        }
    }
}

}  // namespace
