#include "web_service/real_limits.h"

#include "json/json_text.h"
#include "json/json_writer.h"

#include <gtest/gtest.h>

namespace velmora::web_service {
namespace {

using namespace std::chrono;

const timeutil::Instant kNow = *timeutil::parse_rfc3339("2026-06-15T10:00:00Z");

/// Reads `json_text` as a usage answer against kNow.
RealLimits parse(std::string_view json_text) {
    simdjson::dom::parser parser;
    simdjson::dom::element answer;
    EXPECT_EQ(json::parse_json_text(parser, json_text).get(answer), simdjson::SUCCESS) << json_text;
    return parse_usage_response(answer, kNow);
}

LimitWindow window_of(std::string_view window_json) {
    return parse(R"({"five_hour":)" + std::string(window_json) + "}").session;
}

struct WindowCase {
    const char* window_json;
    double percent;
    std::int64_t minutes;
};

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.window_json;
}

class ParseLimitWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ParseLimitWindow, ReadsPercentAndMinutes) {
    const LimitWindow window = window_of(GetParam().window_json);
    EXPECT_EQ(window.percent, GetParam().percent) << GetParam().window_json;
    EXPECT_EQ(window.resets_in_minutes, GetParam().minutes) << GetParam().window_json;
}

INSTANTIATE_TEST_SUITE_P(Minutes, ParseLimitWindow,
                         testing::Values(WindowCase{R"({"resets_at":"2026-06-15T10:00:59Z"})", 0.0, 0},
                                         WindowCase{R"({"resets_at":"2026-06-15T10:01:00Z"})", 0.0, 1},
                                         WindowCase{R"({"resets_at":"2026-06-15T10:01:59.9Z"})", 0.0, 1},
                                         WindowCase{R"({"resets_at":"2026-06-15T09:59:59Z"})", 0.0, 0},
                                         WindowCase{R"({"resets_at":"2026-06-16T10:00:00Z"})", 0.0, 1440},
                                         WindowCase{R"({"resets_at":"2026-06-15T15:30:00+02:00"})", 0.0, 210},
                                         WindowCase{R"({"resets_at":"2026-06-15T13:30:00Z"})", 0.0, 210},
                                         WindowCase{R"({"resets_at":"2026-06-15 13:30:00.123456+00:00"})", 0.0, 210},
                                         WindowCase{R"({"resets_at":"2026-06-15T13:30:00"})", 0.0, 0},
                                         WindowCase{R"({"resets_at":1781539200})", 0.0, 0},
                                         WindowCase{R"({"resets_at":null})", 0.0, 0},
                                         WindowCase{R"({"resets_at":"soon"})", 0.0, 0}));

// Dates far from now: a nanosecond count since 1970 would not hold them.
INSTANTIATE_TEST_SUITE_P(FarDates, ParseLimitWindow,
                         testing::Values(WindowCase{R"({"resets_at":"2262-04-11T23:47:17Z"})", 0.0, 124030907},
                                         WindowCase{R"({"resets_at":"9999-12-31T23:59:59Z"})", 0.0, 4193679719},
                                         WindowCase{R"({"resets_at":"1700-01-01T00:00:00Z"})", 0.0, 0},
                                         WindowCase{R"({"resets_at":"0000-01-01T00:00:00+01:00"})", 0.0, 0}));

INSTANTIATE_TEST_SUITE_P(
    Percent, ParseLimitWindow,
    testing::Values(WindowCase{R"({"utilization":45})", 45.0, 0}, WindowCase{R"({"utilization":12.5})", 12.5, 0},
                    WindowCase{R"({"utilization":"45"})", 0.0, 0}, WindowCase{R"({"utilization":130})", 130.0, 0},
                    WindowCase{R"({"utilization":-5})", -5.0, 0}, WindowCase{R"({"utilization":4.5e1})", 45.0, 0},
                    WindowCase{R"({"utilization":18446744073709551615})", 18446744073709551615.0, 0},
                    WindowCase{R"({"utilization":true})", 0.0, 0}, WindowCase{R"({"utilization":null})", 0.0, 0},
                    WindowCase{R"({"utilization":45,"resets_at":"2026-06-15T11:00:00Z","other":[1]})", 45.0, 60}));

INSTANTIATE_TEST_SUITE_P(WindowShapes, ParseLimitWindow,
                         testing::Values(WindowCase{"null", 0.0, 0}, WindowCase{"7", 0.0, 0},
                                         WindowCase{R"("x")", 0.0, 0}, WindowCase{R"([{"utilization":45}])", 0.0, 0},
                                         WindowCase{"{}", 0.0, 0}));

TEST(ParseUsageResponse, MapsTheThreeMembersToTheirWindows) {
    const RealLimits limits = parse(R"({
        "five_hour": {"utilization": 10, "resets_at": "2026-06-15T11:00:00Z"},
        "seven_day": {"utilization": 20.5, "resets_at": "2026-06-16T10:00:00Z"},
        "seven_day_oauth_apps": {"utilization": 30, "resets_at": "2026-06-15T10:02:00Z"},
        "seven_day_opus": {"utilization": 99}
    })");
    EXPECT_TRUE(limits.available);
    EXPECT_EQ(limits.error, "");
    EXPECT_EQ(limits.session.percent, 10.0);
    EXPECT_EQ(limits.session.resets_in_minutes, 60);
    EXPECT_EQ(limits.week_all.percent, 20.5);
    EXPECT_EQ(limits.week_all.resets_in_minutes, 1440);
    EXPECT_EQ(limits.week_code.percent, 30.0);
    EXPECT_EQ(limits.week_code.resets_in_minutes, 2);
}

TEST(ParseUsageResponse, AnswersOfAnotherShapeGiveThreeZeroWindows) {
    for (const char* answer : {"{}", "[]", "3", "null", R"("five_hour")", R"([{"five_hour":{"utilization":5}}])"}) {
        const RealLimits limits = parse(answer);
        EXPECT_TRUE(limits.available) << answer;
        EXPECT_EQ(
            real_limits_json(limits),
            R"({"available":true,"error":"","session":{"percent":0.0,"resets_in_minutes":0},)"
            R"("week_all":{"percent":0.0,"resets_in_minutes":0},"week_code":{"percent":0.0,"resets_in_minutes":0}})")
            << answer;
    }
}

TEST(RealLimitsError, CarriesTheMessageAndZeroWindowsInItsJson) {
    const RealLimits limits = real_limits_error("HTTP 401 — sessionKey invalide/expiré ?");
    EXPECT_FALSE(limits.available);
    EXPECT_EQ(limits.error, "HTTP 401 — sessionKey invalide/expiré ?");
    EXPECT_EQ(real_limits_json(limits),
              R"({"available":false,"error":"HTTP 401 — sessionKey invalide/expiré ?",)"
              R"("session":{"percent":0.0,"resets_in_minutes":0},"week_all":{"percent":0.0,"resets_in_minutes":0},)"
              R"("week_code":{"percent":0.0,"resets_in_minutes":0}})");
}

TEST(RealLimitsJson, WritesFieldsInOrderWithFloatsKeepingTheirPoint) {
    RealLimits limits;
    limits.available = true;
    limits.session = {45.0, 90};
    limits.week_all = {12.5, 1440};
    limits.week_code = {-5.0, 0};
    EXPECT_EQ(
        real_limits_json(limits),
        R"({"available":true,"error":"","session":{"percent":45.0,"resets_in_minutes":90},)"
        R"("week_all":{"percent":12.5,"resets_in_minutes":1440},"week_code":{"percent":-5.0,"resets_in_minutes":0}})");
}

TEST(SerializeLimitWindow, PutsACommaOnlyAfterAnEarlierMember) {
    json::Writer first;
    first.begin_object();
    serialize_limit_window(first, "w", {1.0, 2});
    first.end_object();
    EXPECT_EQ(first.text(), R"({"w":{"percent":1.0,"resets_in_minutes":2}})");

    json::Writer later;
    later.begin_object();
    later.member("a", true);
    serialize_limit_window(later, "w", {0.5, 0});
    later.end_object();
    EXPECT_EQ(later.text(), R"({"a":true,"w":{"percent":0.5,"resets_in_minutes":0}})");
}

} // namespace
} // namespace velmora::web_service
