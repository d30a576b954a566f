/*
 * Tests the settings reader by building JSON text, parsing it and passing the parsed value to
 * read_settings, then comparing the result with one fixed Settings value or with an exact error
 * message. The object helper writes the nine members in a fixed order, and it can replace, drop or
 * add members. The array form lists the same nine values by position. A parameterized suite pins
 * each rejection message, including which error is reported when several apply. Separate tests
 * cover unknown and repeated keys, values taken unchanged, and the refusals of
 * check_settings_values.
 */
#include "ipc/settings_reader.h"

#include "ipc/json_reader_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <limits>
#include <map>

namespace velmora {
namespace {

// A parse error is flagged with the offending text, but the reader's result is returned either
// way, so every input here must itself be valid JSON; only read_settings' own errors are under
// test.
std::expected<Settings, std::string> read(const std::string& json) {
    simdjson::dom::parser parser;
    auto value = parse_json_arguments(parser, json);
    EXPECT_EQ(value.error(), simdjson::SUCCESS) << json;
    return read_settings(value.value_unsafe());
}

/// The nine members in field order, each replaceable, plus `extra` members appended.
std::string object(std::map<std::string, std::string> replace = {}, const std::string& extra = "") {
    // Default value texts, each matching a field of expected_settings, so object() with no
    // replacements must read back equal to it.
    const std::pair<const char*, const char*> fields[] = {
        {"subscription_cost_eur", "20"},     {"usd_to_eur_rate", "0.93"},         {"autostart", "true"},
        {"session_limit_tokens", "5000000"}, {"weekly_limit_tokens", "50000000"}, {"plan", "\"pro\""},
        {"notify_enabled", "false"},         {"notify_threshold_pct", "75.5"},    {"session_key", "\"sk\""},
    };
    std::string json = "{";
    for (const auto& [key, value] : fields) {
        const auto replaced = replace.find(key);
        // An empty replacement drops the member, so {{"plan", ""}} gives eight members without
        // plan. Any other string is pasted in verbatim as the value text, so it must be JSON
        // itself.
        if (replaced != replace.end() && replaced->second.empty()) {
            continue; // left out
        }
        json += std::string("\"") + key + "\":" + (replaced != replace.end() ? replaced->second : value) + ",";
    }
    // Extra text is appended raw after the last member's comma, and callers end it with a comma
    // too. With no extra, the trailing comma after "sk" is popped below.
    json += extra;
    // When every member is dropped, json is just "{", nothing is popped, and the result is "{}".
    if (json.back() == ',') {
        json.pop_back();
    }
    return json + "}";
}

// The same nine values in field order, for the array form, which is read by position.
const std::string nine_values = R"([20,0.93,true,5000000,50000000,"pro",false,75.5,"sk"])";

Settings expected_settings() {
    Settings s;
    s.subscription_cost_eur = 20.0;
    s.usd_to_eur_rate = 0.93;
    s.autostart = true;
    s.session_limit_tokens = 5000000;
    s.weekly_limit_tokens = 50000000;
    s.plan = "pro";
    s.notify_enabled = false;
    s.notify_threshold_pct = 75.5;
    s.session_key = "sk";
    return s;
}

// The name becomes the test-name suffix, json is the reader's input, and message is the exact
// error text expected.
struct Rejection {
    const char* name;
    std::string json;
    std::string message;
};

// Prints only the name, so gtest output names the case instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const Rejection& r) {
    return out << r.name;
}

class SettingsReaderRejects : public ::testing::TestWithParam<Rejection> {};

TEST_P(SettingsReaderRejects, WithTheReadersMessage) {
    const auto read_back = read(GetParam().json);
    ASSERT_FALSE(read_back) << GetParam().json;
    EXPECT_EQ(read_back.error(), GetParam().message);
}

// Field order decides which error wins: plan is named although session_key is also missing. The
// bad autostart, earlier than plan, beats plan's absence, and in the array form the bad third
// value is reported before the short length. 25e5 counts as floating point. 2^63 is refused as a
// value, while 2^64 and anything below -2^63 are refused as floating point.
INSTANTIATE_TEST_SUITE_P(
    Messages, SettingsReaderRejects,
    ::testing::Values(
        Rejection{"FirstMissingFieldInFieldOrder", object({{"plan", ""}, {"session_key", ""}}), "missing field `plan`"},
        Rejection{"EmptyObject", "{}", "missing field `subscription_cost_eur`"},
        Rejection{"TypeErrorBeforeMissingField", object({{"plan", ""}, {"autostart", "1"}}),
                  "invalid type: integer `1`, expected a boolean"},
        Rejection{"AutostartAsInteger", object({{"autostart", "1"}}), "invalid type: integer `1`, expected a boolean"},
        Rejection{"NullIsAWrongType", object({{"plan", "null"}}), "invalid type: null, expected a string"},
        Rejection{"KeyAsBoolean", object({{"session_key", "true"}}), "invalid type: boolean `true`, expected a string"},
        Rejection{"CostAsString", object({{"subscription_cost_eur", "\"20\""}}),
                  R"(invalid type: string "20", expected f64)"},
        Rejection{"LimitWithFraction", object({{"session_limit_tokens", "2500000.5"}}),
                  "invalid type: floating point `2500000.5`, expected i64"},
        Rejection{"LimitWithExponent", object({{"session_limit_tokens", "25e5"}}),
                  "invalid type: floating point `2500000.0`, expected i64"},
        Rejection{"LimitAboveSignedRange", object({{"weekly_limit_tokens", "9223372036854775808"}}),
                  "invalid value: integer `9223372036854775808`, expected i64"},
        Rejection{"LimitBeyondUnsignedRange", object({{"weekly_limit_tokens", "18446744073709551616"}}),
                  "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        Rejection{"LimitBelowSignedRange", object({{"session_limit_tokens", "-9223372036854775809"}}),
                  "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        Rejection{"ObjectAsFlag", object({{"notify_enabled", "{}"}}), "invalid type: map, expected a boolean"},
        Rejection{"ArrayAsPlan", object({{"plan", "[]"}}), "invalid type: sequence, expected a string"},
        Rejection{"WholeValueAString", R"("settings")", R"(invalid type: string "settings", expected struct Settings)"},
        Rejection{"WholeValueNull", "null", "invalid type: null, expected struct Settings"},
        Rejection{"EightValues", R"([20,0.93,true,5000000,50000000,"pro",false,75.5])",
                  "invalid length 8, expected struct Settings with 9 elements"},
        Rejection{"EmptyArray", "[]", "invalid length 0, expected struct Settings with 9 elements"},
        Rejection{"TenValues", R"([20,0.93,true,5000000,50000000,"pro",false,75.5,"sk",null])",
                  "invalid length 10, expected fewer elements in array"},
        Rejection{"ArrayTypeErrorBeforeLength", R"([20,0.93,1])", "invalid type: integer `1`, expected a boolean"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SettingsReader, ReadsTheObjectForm) {
    const auto read_back = read(object());
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(*read_back, expected_settings());
}

// Position maps to field, so the nine array values must give the same Settings as the object form.
TEST(SettingsReader, ReadsTheArrayFormLikeTheObject) {
    const auto read_back = read(nine_values);
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(*read_back, expected_settings());
}

// "Plan" and "PLAN" are skipped like "tenth", so key matching is case-sensitive. Values of any
// shape, nested arrays and objects included, are skipped.
TEST(SettingsReader, SkipsUnknownMembersWhateverTheirValue) {
    const auto with_tenth = read(object({}, R"("tenth":[null,{"x":"y"}],"Plan":5,"PLAN":null,)"));
    ASSERT_TRUE(with_tenth) << with_tenth.error();
    EXPECT_EQ(*with_tenth, expected_settings());
}

TEST(SettingsReader, TakesValuesUnchanged) {
    const auto read_back = read(object({{"subscription_cost_eur", "-1"},
                                        {"notify_threshold_pct", "1e300"},
                                        {"session_limit_tokens", "-9223372036854775808"},
                                        {"plan", R"("  Max \u00e9 ")"}}));
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(read_back->subscription_cost_eur, -1.0);
    EXPECT_EQ(read_back->notify_threshold_pct, 1e300);
    EXPECT_EQ(read_back->session_limit_tokens, INT64_MIN);
    EXPECT_EQ(read_back->plan, "  Max \xc3\xa9 ");
}

// JSON cannot express NaN or infinity, so these cases set fields directly through a member pointer
// and call check_settings_values instead of the reader.
TEST(SettingsValues, RefusesNumbersThatAreNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double Settings::*field;
        double value;
        const char* text;
    } cases[] = {
        {&Settings::subscription_cost_eur, inf,
         "invalid value: `subscription_cost_eur` is inf, expected a finite number"},
        {&Settings::usd_to_eur_rate, nan, "invalid value: `usd_to_eur_rate` is NaN, expected a finite number"},
        {&Settings::notify_threshold_pct, -inf,
         "invalid value: `notify_threshold_pct` is -inf, expected a finite number"},
        {&Settings::notify_threshold_pct, nan,
         "invalid value: `notify_threshold_pct` is NaN, expected a finite number"},
    };
    for (const auto& c : cases) {
        // Each case starts from valid settings, so the single changed field is the only possible
        // refusal.
        Settings settings = expected_settings();
        settings.*c.field = c.value;
        const auto checked = check_settings_values(settings);
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.error(), c.text);
    }
}

TEST(SettingsValues, NamesTheFirstRefusedFieldInFieldOrder) {
    Settings settings = expected_settings();
    settings.notify_threshold_pct = 0;
    // Both fields are altered, and the message names weekly_limit_tokens. The check on
    // expected_settings() then shows that unaltered values pass.
    settings.weekly_limit_tokens = -2;
    EXPECT_EQ(check_settings_values(settings).error(),
              "invalid value: `weekly_limit_tokens` is -2, expected a limit of 0 or more");
    EXPECT_TRUE(check_settings_values(expected_settings()));
}

TEST(SettingsReader, ARepeatedKeyTakesItsLastValue) {
    // The appended "plan":"team" follows the default "plan":"pro", so the later member overwrites
    // the earlier one.
    const auto read_back = read(object({}, R"("plan":"team",)"));
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(read_back->plan, "team");
}

} // namespace
} // namespace velmora
