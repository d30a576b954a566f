#include "web_service/usage_client.h"

#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace velmora::web_service {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::ScopedEnv;
using test::ScriptedResponse;
using testing::HasSubstr;
using testing::StartsWith;

const timeutil::Instant kNow = *timeutil::parse_rfc3339("2026-06-15T10:00:00Z");
constexpr const char* kKey = "sk-ant-sid01-SECRET";

constexpr const char* kFullAnswer = R"({
    "five_hour": {"utilization": 45, "resets_at": "2026-06-15T12:30:00+02:00"},
    "seven_day": {"utilization": 12.5, "resets_at": "2026-06-18T10:00:00Z"},
    "seven_day_oauth_apps": {"utilization": 130, "resets_at": "2026-06-15T10:00:59Z"}
})";

ScriptedResponse ok(std::string body) {
    ScriptedResponse response;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

ScriptedResponse redirect_to(const std::string& location) {
    ScriptedResponse response;
    response.status = 302;
    response.headers = {{"Location", location}};
    return response;
}

/// Clears every proxy variable so that only what a test sets reaches the client.
class UsageClient : public testing::Test {
protected:
    static std::expected<RealLimits, std::string> fetch(const std::string& origin, std::string_view key = kKey,
                                                        std::string_view org = "org-1",
                                                        std::chrono::milliseconds total = 10s) {
        UsageRequestOptions options;
        options.total_timeout = total;
        options.connect_timeout = 5s;
        options.now = [] { return kNow; };
        return fetch_organization_usage(origin, key, org, options);
    }

private:
    test::ClearedProxyVariables m_cleared;
};

TEST_F(UsageClient, SendsTheEncodedPathAndTheEightHeadersInOrder) {
    LoopbackHttpServer server({ok("{}")});
    ASSERT_TRUE(fetch(server.origin(), kKey, "a/b?c d~-._é"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].request_line, "GET /api/organizations/a%2Fb%3Fc%20d~-._%C3%A9/usage HTTP/1.1");

    std::vector<std::pair<std::string, std::string>> own_headers;
    int accept_count = 0;
    int accept_encoding_count = 0;
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "Host") {
            EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
        } else if (name == "Accept-Encoding") {
            ++accept_encoding_count;
            EXPECT_EQ(value, "gzip");
        } else {
            own_headers.emplace_back(name, value);
        }
        accept_count += name == "Accept" ? 1 : 0;
    }
    EXPECT_EQ(accept_count, 1);
    EXPECT_EQ(accept_encoding_count, 1);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Cookie", "sessionKey=sk-ant-sid01-SECRET"},
        {"anthropic-client-platform", "web_claude_ai"},
        {"anthropic-client-version", "1.0.0"},
        {"Referer", server.origin() + "/"},
        {"Origin", server.origin()},
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/124.0.0.0 Safari/537.36"},
    };
    EXPECT_EQ(own_headers, expected);
}

TEST_F(UsageClient, AnEmptyOrganizationIdLeavesAnEmptySegment) {
    LoopbackHttpServer server({ok("{}")});
    ASSERT_TRUE(fetch(server.origin(), kKey, ""));
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].request_line, "GET /api/organizations//usage HTTP/1.1");
}

TEST_F(UsageClient, ReadsAFullAnswerPlainOrGzipped) {
    for (const bool gzip : {false, true}) {
        ScriptedResponse response = ok(kFullAnswer);
        response.gzip = gzip;
        LoopbackHttpServer server({response});
        const auto limits = fetch(server.origin());
        ASSERT_TRUE(limits) << limits.error();
        EXPECT_EQ(real_limits_json(*limits),
                  R"({"available":true,"error":"","session":{"percent":45.0,"resets_in_minutes":30},)"
                  R"("week_all":{"percent":12.5,"resets_in_minutes":4320},)"
                  R"("week_code":{"percent":130.0,"resets_in_minutes":0}})")
            << "gzip " << gzip;
    }
}

TEST_F(UsageClient, InvalidUtf8InsideAStringDoesNotStopTheParse) {
    LoopbackHttpServer server({ok("{\"note\":\"bad \xC3\x28 byte\",\"five_hour\":{\"utilization\":7}}")});
    const auto limits = fetch(server.origin());
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(limits->session.percent, 7.0);
}

struct FailureCase {
    const char* name;
    ScriptedResponse response;
    const char* prefix; ///< the error text starts with this
    const char* detail; ///< and holds this
    bool exact = false; ///< the prefix is the whole text
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

ScriptedResponse status_with_body(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

ScriptedResponse cut_after(int status, std::string body, std::size_t bytes) {
    ScriptedResponse response = status_with_body(status, std::move(body));
    response.cut_body_after = bytes;
    return response;
}

ScriptedResponse closed_before_head() {
    ScriptedResponse response;
    response.close_before_head = true;
    return response;
}

ScriptedResponse with_status_line(std::string line) {
    ScriptedResponse response = ok("{}");
    response.status_line = std::move(line);
    return response;
}

ScriptedResponse claims_gzip_but_is_plain() {
    ScriptedResponse response = ok(R"({"five_hour":{}})");
    response.headers.emplace_back("Content-Encoding", "gzip");
    return response;
}

class UsageClientFailures : public UsageClient, public testing::WithParamInterface<FailureCase> {};

TEST_P(UsageClientFailures, ReportTheirMessage) {
    LoopbackHttpServer server({GetParam().response});
    const auto result = fetch(server.origin());
    ASSERT_FALSE(result);
    if (GetParam().exact) {
        EXPECT_EQ(result.error(), GetParam().prefix);
    } else {
        EXPECT_THAT(result.error(), StartsWith(GetParam().prefix));
        EXPECT_THAT(result.error(), HasSubstr(GetParam().detail));
    }
    EXPECT_THAT(result.error(), testing::Not(HasSubstr(kKey)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageClientFailures,
    testing::Values(
        FailureCase{"EmptyBody", ok(""), "réponse illisible: Empty: no JSON found", "", true},
        FailureCase{"BrokenJson", ok("{\"five_hour\":"), "réponse illisible: ", "", false},
        FailureCase{"RefusedWithHtml", status_with_body(401, "<html>no</html>"),
                    "HTTP 401 — sessionKey invalide/expiré ?", "", true},
        FailureCase{"Forbidden", status_with_body(403, "{}"), "HTTP 403 — sessionKey invalide/expiré ?", "", true},
        FailureCase{"TooManyRequests", status_with_body(429, R"({"error":"rate_limited"})"),
                    "HTTP 429 — trop de requêtes, réessaie dans quelques minutes", "", true},
        FailureCase{"ServerErrorWithJson", status_with_body(503, "{}"),
                    "HTTP 503 — le service Claude est en panne, réessaie plus tard", "", true},
        FailureCase{"InternalServerError", status_with_body(500, "oops"),
                    "HTTP 500 — le service Claude est en panne, réessaie plus tard", "", true},
        FailureCase{"NotFound", status_with_body(404, "{}"), "HTTP 404 — réponse inattendue du service", "", true},
        FailureCase{"RedirectStatusWithoutLocation", status_with_body(300, "{}"),
                    "HTTP 300 — réponse inattendue du service", "", true},
        // The head arrived, so the failure is the client's own description, without a prefix.
        FailureCase{"RefusedAndCutInTheBody", cut_after(401, std::string(100, 'x'), 10), "transfer closed",
                    "90 bytes remaining", false},
        FailureCase{"AcceptedAndCutInTheBody", cut_after(200, R"({"five_hour":{"utilization":1}})", 5),
                    "transfer closed", "", false},
        FailureCase{"UndecodableGzip", claims_gzip_but_is_plain(), "Error while processing content unencoding", "",
                    false},
        FailureCase{"ClosedBeforeTheHead", closed_before_head(), "réseau: ", "Empty reply from server", false},
        // libcurl passes a lower-case status line with a long code on to the client's own reading.
        FailureCase{"StatusCodeOfManyDigits", with_status_line("http/1.1 2000000000000000000000 OK"),
                    "réponse illisible: the status line holds no three-digit code", "", true},
        FailureCase{"StatusCodeOfFourDigits", with_status_line("http/1.1 2000 OK"),
                    "réponse illisible: the status line holds no three-digit code", "", true}),
    [](const testing::TestParamInfo<FailureCase>& tested) { return std::string(tested.param.name); });

TEST_F(UsageClient, NothingListeningIsANetworkError) {
    std::string origin;
    {
        LoopbackHttpServer gone({});
        origin = gone.origin();
    }
    const auto result = fetch(origin);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("réseau: pas de connexion au service ("));
    EXPECT_THAT(result.error(), HasSubstr("127.0.0.1"));
}

TEST_F(UsageClient, AServerThatNeverAnswersTimesOut) {
    ScriptedResponse silent;
    silent.never_answer = true;
    LoopbackHttpServer server({silent});
    const auto result = fetch(server.origin(), kKey, "org-1", 300ms);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("réseau: le service ne répond pas ("));
    EXPECT_THAT(result.error(), HasSubstr("timed out"));
}

TEST_F(UsageClient, AKeyWithAControlCharacterIsNeverSent) {
    LoopbackHttpServer server({ok("{}")});
    const std::vector<std::string> keys = {"abc\r\nX-Injected: 1", "abc\ndef", "abc\x7f", std::string("abc\0d", 5)};
    for (const std::string& key : keys) {
        const auto result = fetch(server.origin(), key);
        ASSERT_FALSE(result) << key;
        EXPECT_THAT(result.error(), StartsWith("réseau: "));
        EXPECT_THAT(result.error(), testing::Not(HasSubstr("abc")));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UsageClient, ARedirectToAnotherPortDropsTheCookieButKeepsTheOtherHeaders) {
    LoopbackHttpServer target({ok(R"({"five_hour":{"utilization":3}})")});
    LoopbackHttpServer first({redirect_to(target.origin() + "/landing")});
    const auto limits = fetch(first.origin());
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(limits->session.percent, 3.0);

    ASSERT_EQ(first.requests().size(), 1U);
    EXPECT_EQ(first.requests()[0].header("Cookie"), "sessionKey=sk-ant-sid01-SECRET");
    ASSERT_EQ(target.requests().size(), 1U);
    EXPECT_EQ(target.requests()[0].request_line, "GET /landing HTTP/1.1");
    EXPECT_EQ(target.requests()[0].header("Cookie"), std::nullopt);
    EXPECT_EQ(target.requests()[0].header("anthropic-client-platform"), "web_claude_ai");
}

TEST_F(UsageClient, ARedirectOnTheSameHostAndPortKeepsTheCookie) {
    LoopbackHttpServer server({redirect_to("/elsewhere"), ok("{}")});
    ASSERT_TRUE(fetch(server.origin()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].request_line, "GET /elsewhere HTTP/1.1");
    EXPECT_EQ(requests[1].header("Cookie"), "sessionKey=sk-ant-sid01-SECRET");
}

TEST_F(UsageClient, FollowsTenRedirectsButNotEleven) {
    for (const std::size_t redirects : {10U, 11U}) {
        std::vector<ScriptedResponse> script(redirects, redirect_to("/again"));
        script.push_back(ok("{}"));
        LoopbackHttpServer server(script);
        const auto result = fetch(server.origin());
        if (redirects == 10) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), StartsWith("réseau: "));
            EXPECT_THAT(result.error(), HasSubstr("redirects"));
        }
    }
}

struct ProxyCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables; ///< "{proxy}" stands for the proxy's address
    bool through_proxy;
};

void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class UsageClientProxies : public UsageClient, public testing::WithParamInterface<ProxyCase> {};

TEST_P(UsageClientProxies, TakeTheProxyFromTheListedVariablesOnly) {
    LoopbackHttpServer service({ok(R"({"five_hour":{"utilization":1}})")});
    LoopbackHttpServer proxy({ok(R"({"five_hour":{"utilization":2}})")});
    std::vector<std::unique_ptr<ScopedEnv>> variables;
    for (const auto& [name, value] : GetParam().variables) {
        const std::string text = std::string_view(value) == "{proxy}" ? proxy.origin() : std::string(value);
        variables.push_back(std::make_unique<ScopedEnv>(name, text.c_str()));
    }
    const auto limits = fetch(service.origin());
    ASSERT_TRUE(limits) << limits.error();
    if (GetParam().through_proxy) {
        EXPECT_EQ(limits->session.percent, 2.0);
        EXPECT_TRUE(service.requests().empty());
        ASSERT_EQ(proxy.requests().size(), 1U);
        EXPECT_EQ(proxy.requests()[0].request_line,
                  "GET " + service.origin() + "/api/organizations/org-1/usage HTTP/1.1");
        EXPECT_EQ(proxy.requests()[0].header("Cookie"), "sessionKey=sk-ant-sid01-SECRET");
    } else {
        EXPECT_EQ(limits->session.percent, 1.0);
        EXPECT_TRUE(proxy.requests().empty());
        EXPECT_EQ(service.requests().size(), 1U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageClientProxies,
    testing::Values(ProxyCase{"UpperHttpProxy", {{"HTTP_PROXY", "{proxy}"}}, true},
                    ProxyCase{"LowerHttpProxy", {{"http_proxy", "{proxy}"}}, true},
                    ProxyCase{"UpperAllProxy", {{"ALL_PROXY", "{proxy}"}}, true},
                    ProxyCase{"LowerAllProxy", {{"all_proxy", "{proxy}"}}, true},
                    ProxyCase{"HttpsProxyIsNotForPlainHttp", {{"HTTPS_PROXY", "{proxy}"}}, false},
                    ProxyCase{"NoProxyBypasses", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}}, false},
                    ProxyCase{"LowerNoProxyBypasses", {{"ALL_PROXY", "{proxy}"}, {"no_proxy", "*"}}, false},
                    ProxyCase{"NoVariables", {}, false}),
    [](const testing::TestParamInfo<ProxyCase>& tested) { return std::string(tested.param.name); });

TEST_F(UsageClient, AnHttpsOriginTunnelsThroughTheHttpsProxy) {
    for (const char* variable : {"HTTPS_PROXY", "https_proxy"}) {
        ScriptedResponse refused;
        refused.status = 403;
        LoopbackHttpServer proxy({refused});
        const ScopedEnv set(variable, proxy.origin().c_str());
        const auto result = fetch("https://127.0.0.1:9");
        ASSERT_FALSE(result) << variable;
        EXPECT_THAT(result.error(), StartsWith("réseau: "));
        ASSERT_EQ(proxy.requests().size(), 1U) << variable;
        EXPECT_EQ(proxy.requests()[0].request_line, "CONNECT 127.0.0.1:9 HTTP/1.1");
        // The tunnel request carries none of the service's headers, the cookie least of all.
        EXPECT_EQ(proxy.requests()[0].header("Cookie"), std::nullopt);
    }
}

} // namespace
} // namespace velmora::web_service
