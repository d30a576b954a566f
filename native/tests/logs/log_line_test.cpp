/*
 * Checks how one JSON log line is read into a UsageEntry: which lines are accepted, and how token
 * counts, cost, project and response key come out of them. It also covers the cheap pre-filter,
 * the price table and the token total. Each row of line_cases runs through parse_usage_line,
 * through a reused LogLineParser and through its padded entry point, and all three must agree row
 * for row. Costs follow from per-million prices; for example, 1000 input tokens at 3.0 cost 0.003.
 */
#include "logs/log_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

/// An assistant line with the given usage text, model and extra members of `message` and of the line itself.
std::string line_with(std::string_view usage, std::string_view model = "claude-sonnet-4",
                      std::string_view line_members = "", std::string_view message_members = "") {
    // The line opens with the four top-level strings the parser needs. message_members lands
    // inside message after usage, and line_members after message, so a member repeated there
    // overrides the earlier one.
    std::string line = R"({"type":"assistant","uuid":"u-1","sessionId":"s-1","timestamp":"2025-06-01T10:00:00.000Z",)";
    line.append(R"("message":{"model":")").append(model).append("\"");
    // An empty usage text leaves usage out entirely, which the "usage missing" case relies on.
    if (!usage.empty()) {
        line.append(R"(,"usage":)").append(usage);
    }
    line.append(message_members).append("}").append(line_members).append("}");
    return line;
}

// Puts the number text into input_tokens unchanged, so malformed or out-of-range numbers reach the
// parser as written.
std::string counts(std::string_view input) {
    return std::string(R"({"input_tokens":)").append(input).append("}");
}

// What an accepted line should yield. The defaults describe a line with no counts, no cwd and no
// response key, which is what Expected{} means in the table.
struct Expected {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cache_creation = 0;
    std::int64_t cache_read = 0;
    double cost_usd = 0.0;
    // The last segment of cwd after either a slash or a backslash. It is empty when cwd ends in a
    // separator, is missing or is not a string, and it is the whole cwd when there is no
    // separator.
    std::string project = {};
    // Set only when message has a string id and the line has a non-empty requestId. It is the id's
    // length, a colon, the id, then the request id, so "ab" with "c" gives "2:abc" and never
    // collides with "a" with "bc".
    std::optional<std::string> response_key = {};
};

struct LineCase {
    std::string name;
    std::string line;
    // nullopt means the whole line must be rejected.
    std::optional<Expected> expected;
};

// When the 5m and 1h split sums, with wrap-around, to zero or less, or the split is not an object,
// all of cache_creation_input_tokens is priced at the write rate: 500 × 3.75 / 1e6 = 0.001875. The
// reported cache_creation is always the total, never the split.
const std::string split_500 = R"({"cache_creation_input_tokens":500,"cache_creation":{"ephemeral_5m_input_tokens":0,)"
                              R"("ephemeral_1h_input_tokens":0}})";

// A model with no specific row, such as "m" or "gpt-5", costs 3.0 input, 15.0 output, 3.75 for 5m
// writes, 6.0 for 1h writes and 0.3 for reads per million. For the 100/200 split that gives 100 ×
// 3.75 + 200 × 6.0 = 1575 per million, or 0.001575.
std::vector<LineCase> line_cases() {
    // Extreme counts are kept and priced by plain multiplication: 9223372036854775807 × 3.0 / 1e6
    // is about 2.767e13, and the minimum gives the same value negated.
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Counts must be JSON integers within int64. Values like 12.0, 1e3, 1e400, a string, 2^63 and
    // above, or below -2^63 count as zero but keep the line. Huge numbers in other members are
    // ignored, while grammar errors such as 01 or 1. reject the line.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // base is an accepted line with an empty usage object. Trailing white space after it is
    // allowed, but any other text or a second value rejects it. Its outer object plus 127 arrays
    // makes depth 128 and passes; one more array fails.
    const std::string base = line_with("{}");
    // type must decode to exactly assistant, escapes allowed, and the last of any duplicate member
    // wins. uuid, sessionId, timestamp and model must be strings, empty ones included, and message
    // must be an object. usage must be present and not null, but any other non-object value yields
    // zeros. Model names are lower-cased before pricing.
    return {
        {"type user",
         R"({"type":"user","uuid":"u","sessionId":"s","timestamp":"t","message":{"model":"m","usage":{}}})",
         std::nullopt},
        {"type capitalised",
         R"({"type":"Assistant","uuid":"u","sessionId":"s","timestamp":"t",)"
         R"("message":{"model":"m","usage":{}}})",
         std::nullopt},
        {"type missing",
         R"({"uuid":"u","sessionId":"s","timestamp":"t","message":{"model":"m","usage":{}},"x":"assistant"})",
         std::nullopt},
        {"type escaped",
         R"({"type":"\u0061ssist\u0061nt","uuid":"u","sessionId":"s","timestamp":"t",)"
         R"("message":{"model":"m","usage":{"input_tokens":2}}})",
         Expected{.input = 2, .cost_usd = 6e-6}},
        {"type repeated, last counts", line_with("{}", "m", R"(,"type":"user")"), std::nullopt},
        {"uuid not a string",
         R"({"type":"assistant","uuid":7,"sessionId":"s","timestamp":"t","message":{"model":"m","usage":{}}})",
         std::nullopt},
        {"timestamp missing", R"({"type":"assistant","uuid":"u","sessionId":"s","message":{"model":"m","usage":{}}})",
         std::nullopt},
        {"message not an object", R"({"type":"assistant","uuid":"u","sessionId":"s","timestamp":"t","message":"m"})",
         std::nullopt},
        {"model not a string",
         R"({"type":"assistant","uuid":"","sessionId":"","timestamp":"","message":{"model":null,"usage":{}}})",
         std::nullopt},
        {"empty strings accepted",
         R"({"type":"assistant","uuid":"","sessionId":"","timestamp":"","message":{"model":"","usage":{}}})",
         Expected{}},
        {"usage null", line_with("null"), std::nullopt},
        {"usage missing", line_with(""), std::nullopt},
        {"usage empty object", base, Expected{}},
        {"usage not an object", line_with("[1,2]"), Expected{}},
        {"input 12.0", line_with(counts("12.0")), Expected{}},
        {"input string", line_with(counts(R"("12")")), Expected{}},
        {"input 2^64-1", line_with(counts("18446744073709551615")), Expected{}},
        {"input 2^63", line_with(counts("9223372036854775808")), Expected{}},
        {"input 2^63-1", line_with(counts("9223372036854775807")),
         Expected{.input = max, .cost_usd = 27670116110564.327424}},
        {"input -2^63", line_with(counts("-9223372036854775808")),
         Expected{.input = min, .cost_usd = -27670116110564.327424}},
        {"input below -2^63", line_with(counts("-9223372036854775809")), Expected{}},
        {"input -5", line_with(counts("-5")), Expected{.input = -5, .cost_usd = -1.5e-5}},
        {"input 1e3", line_with(counts("1e3")), Expected{}},
        {"input 30 digits", line_with(counts("123456789012345678901234567890")), Expected{}},
        {"huge numbers elsewhere", line_with(R"({"input_tokens":4,"x":[1e400,-)" + std::string(400, '9') + "]}"),
         Expected{.input = 4, .cost_usd = 1.2e-5}},
        {"huge number beside number-like text", line_with(counts("1e400"), "m", R"(,"cwd":"a\"/-1e400")"),
         Expected{.project = "-1e400"}},
        {"malformed number", line_with(counts("01")), std::nullopt},
        {"malformed number beside a huge one", line_with(R"({"input_tokens":1,"x":[1e400,1.]})"), std::nullopt},
        {"all four counts",
         line_with(R"({"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":2000,)"
                   R"("cache_read_input_tokens":10000})"),
         Expected{.input = 1000, .output = 500, .cache_creation = 2000, .cache_read = 10000, .cost_usd = 0.021}},
        {"split 0/0 takes writes", line_with(split_500), Expected{.cache_creation = 500, .cost_usd = 0.001875}},
        {"split 100/200",
         line_with(R"({"cache_creation_input_tokens":300,"cache_creation":{"ephemeral_5m_input_tokens":100,)"
                   R"("ephemeral_1h_input_tokens":200}})"),
         Expected{.cache_creation = 300, .cost_usd = 0.001575}},
        {"split 300/-300 takes writes",
         line_with(R"({"cache_creation_input_tokens":500,"cache_creation":)"
                   R"({"ephemeral_5m_input_tokens":300,"ephemeral_1h_input_tokens":-300}})"),
         Expected{.cache_creation = 500, .cost_usd = 0.001875}},
        {"split wrapping to negative takes writes",
         line_with(R"({"cache_creation_input_tokens":500,"cache_creation":)"
                   R"({"ephemeral_5m_input_tokens":9223372036854775807,"ephemeral_1h_input_tokens":1}})"),
         Expected{.cache_creation = 500, .cost_usd = 0.001875}},
        {"split not an object", line_with(R"({"cache_creation_input_tokens":500,"cache_creation":[100,200]})"),
         Expected{.cache_creation = 500, .cost_usd = 0.001875}},
        {"cost example",
         line_with(R"({"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":3000,)"
                   R"("cache_read_input_tokens":10000,"cache_creation":{"ephemeral_5m_input_tokens":2000,)"
                   R"("ephemeral_1h_input_tokens":1000}})"),
         Expected{.input = 1000, .output = 500, .cache_creation = 3000, .cache_read = 10000, .cost_usd = 0.027}},
        {"model in capitals", line_with(counts("1000000"), "CLAUDE-OPUS-4-1-20250805"),
         Expected{.input = 1000000, .cost_usd = 15.0}},
        {"opus 4 after opus 4.1", line_with(counts("1000000"), "claude-opus-4-20250514"),
         Expected{.input = 1000000, .cost_usd = 5.0}},
        {"unknown model", line_with(counts("1000000"), "gpt-5"), Expected{.input = 1000000, .cost_usd = 3.0}},
        {"cwd with backslashes", line_with("{}", "m", R"(,"cwd":"C:\\Users\\me\\proj")"), Expected{.project = "proj"}},
        {"cwd with trailing slash", line_with("{}", "m", R"(,"cwd":"/home/me/proj/")"), Expected{.project = ""}},
        {"cwd without separator", line_with("{}", "m", R"(,"cwd":"proj")"), Expected{.project = "proj"}},
        {"cwd a number", line_with("{}", "m", R"(,"cwd":5)"), Expected{.project = ""}},
        {"invalid JSON", base.substr(0, base.size() - 1), std::nullopt},
        {"trailing garbage", base + " x", std::nullopt},
        {"second value after the line", base + "{}", std::nullopt},
        {"trailing white space", base + " \t\r\n", Expected{}},
        {"invalid UTF-8", line_with("{}", "m\xFF"), std::nullopt},
        {"depth 128", line_with("{}", "m", R"(,"x":)" + std::string(127, '[') + std::string(127, ']')), Expected{}},
        {"depth 129", line_with("{}", "m", R"(,"x":)" + std::string(128, '[') + std::string(128, ']')), std::nullopt},
        {"response key", line_with("{}", "m", R"(,"requestId":"req_1")", R"(,"id":"msg_1")"),
         Expected{.response_key = "5:msg_1req_1"}},
        {"response key keeps the boundary", line_with("{}", "m", R"(,"requestId":"c")", R"(,"id":"ab")"),
         Expected{.response_key = "2:abc"}},
        {"no request id", line_with("{}", "m", "", R"(,"id":"msg_1")"), Expected{}},
        {"usage counts repeated, last counts",
         line_with(R"({"input_tokens":7,"output_tokens":9,"input_tokens":1000,"output_tokens":"9"})"),
         Expected{.input = 1000, .cost_usd = 0.003}},
        {"split repeated, last counts",
         line_with(R"({"cache_creation_input_tokens":300,"cache_creation":{"ephemeral_5m_input_tokens":100,)"
                   R"("ephemeral_1h_input_tokens":200},"cache_creation":{"ephemeral_5m_input_tokens":0,)"
                   R"("ephemeral_1h_input_tokens":0}})"),
         Expected{.cache_creation = 300, .cost_usd = 0.001125}},
        {"message members repeated, last counts",
         line_with(counts("5"), "gpt-5", R"(,"requestId":"r")",
                   R"(,"id":"a","model":"claude-opus-4-1","usage":{"input_tokens":1000000},"id":"bb")"),
         Expected{.input = 1000000, .cost_usd = 15.0, .response_key = "2:bbr"}},
        {"no message id", line_with("{}", "m", R"(,"requestId":"req_1")"), Expected{}},
        {"empty request id", line_with("{}", "m", R"(,"requestId":"")", R"(,"id":"msg_1")"), Expected{}},
        {"message id not a string", line_with("{}", "m", R"(,"requestId":"req_1")", R"(,"id":12)"), Expected{}},
    };
}

// Compares member by member so a failure names the member that differs. ASSERT_EQ stops before any
// dereference when acceptance itself disagrees, and EXPECT_DOUBLE_EQ tolerates last-bit
// differences in computed costs.
void expect_entry(const std::optional<UsageEntry>& entry, const std::optional<Expected>& expected) {
    ASSERT_EQ(entry.has_value(), expected.has_value());
    if (!expected) {
        return;
    }
    EXPECT_EQ(entry->input_tokens, expected->input);
    EXPECT_EQ(entry->output_tokens, expected->output);
    EXPECT_EQ(entry->cache_creation_tokens, expected->cache_creation);
    EXPECT_EQ(entry->cache_read_tokens, expected->cache_read);
    EXPECT_DOUBLE_EQ(entry->cost_usd, expected->cost_usd);
    EXPECT_EQ(entry->project, expected->project);
    EXPECT_EQ(entry->response_key, expected->response_key);
}

TEST(LogLine, ParsesEachCaseAlike) {
    LogLineParser parser; // shared across cases, so a stale cached price or buffer would show
    for (const LineCase& c : line_cases()) {
        SCOPED_TRACE(c.name);
        expect_entry(parse_usage_line(c.line), c.expected);
        expect_entry(parser.parse(c.line), c.expected);

        // A view into a larger buffer: the bytes after the line must not matter.
        std::string buffer = c.line + "\n" + std::string(simdjson::SIMDJSON_PADDING, '9') + "\"]}";
        // The view ends before the newline, so any byte read past it would come from the nines and
        // "\"]}", which would change a trailing number or close brackets if taken as part of the
        // line.
        expect_entry(parser.parse_padded(std::string_view(buffer).substr(0, c.line.size())), c.expected);
    }
}

// Escapes are decoded to UTF-8 and otherwise kept: the model is not case-folded and the timestamp
// is not checked. The Kelvin-sign model still prices as sonnet, since 1000000 output tokens at
// 15.0 give exactly 15.0, while entry->model keeps the original bytes.
TEST(LogLine, CopiesTextMembersVerbatim) {
    const std::optional<UsageEntry> entry = parse_usage_line(
        R"({"type":"assistant","uuid":"a\"b","sessionId":"S\u00e9","timestamp":"not a time",)"
        R"("message":{"model":"Claude-Sonnet-4\u212a","usage":{"output_tokens":1000000}},"cwd":"/x/\u00c9t\u00e9"})");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->uuid, "a\"b");
    EXPECT_EQ(entry->session_id, "S\xC3\xA9");
    EXPECT_EQ(entry->timestamp, "not a time");
    EXPECT_EQ(entry->model, "Claude-Sonnet-4\xE2\x84\xAA");
    EXPECT_EQ(entry->project, "\xC3\x89t\xC3\xA9");
    EXPECT_DOUBLE_EQ(entry->cost_usd, 15.0);
    EXPECT_FALSE(entry->response_key);
}

// token_total adds the four counts with two's-complement wrap-around, so max + 1 + 2 lands at min
// + 2. A negative count subtracts: 5 + 1 + 2 − 1 = 7.
TEST(LogLine, TokenTotalWraps) {
    UsageEntry entry;
    entry.input_tokens = std::numeric_limits<std::int64_t>::max();
    entry.output_tokens = 1;
    entry.cache_read_tokens = 2;
    EXPECT_EQ(entry.token_total(), std::numeric_limits<std::int64_t>::min() + 2);
    entry.input_tokens = 5;
    entry.cache_creation_tokens = -1;
    EXPECT_EQ(entry.token_total(), 7);
}

TEST(LogLine, PreFilterSkipsOnlyLinesThatCannotBeAssistant) {
    struct FilterCase {
        std::string_view line;
        bool may_be_assistant;
    };
    const FilterCase cases[] = {
        {R"({"type":"user","content":"hi\u001b[0m\n\"quoted\""})", false},
        {R"({"type":"user","content":"the assistant said"})", false},
        {R"({"type":"user","content":"\\u0061"})", true}, // not an escape, but letting it through is harmless
        {R"({"type":"assistant"})", true},
        {R"({"type":"\u0061ssistant"})", true},
        {R"({"type":"assis\u0074ant"})", true},
        {R"({"type":"assi\u0073\u0054ant"})", true},
        {R"({"type":"x"}\u00)", false},
        {"", false},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(may_be_assistant_line(c.line), c.may_be_assistant) << c.line;
    }
}

TEST(LogLine, PreFilterFindsPatternsAtEveryOffsetOfLongLines) {
    struct PatternCase {
        std::string_view pattern;
        bool may_be_assistant;
    };
    const PatternCase cases[] = {
        {R"("assistant")", true}, {R"(\u0061)", true},       {R"(\u0074)", true},
        {R"(\u006E)", true},      {R"("assistanT")", false}, {R"("assistant)", false},
        {R"(\u001b)", false},     {R"(\u0062)", false},      {R"(\u0161)", false},
    };
    for (const PatternCase& c : cases) {
        for (std::size_t offset = 0; offset + c.pattern.size() <= 200; ++offset) {
            std::string line(200, 'x');
            line.replace(offset, c.pattern.size(), c.pattern);
            EXPECT_EQ(may_be_assistant_line(line), c.may_be_assistant) << c.pattern << " at " << offset;
        }
    }
}

// model_prices lower-cases the name and returns the first matching row, so an earlier row wins
// over a later one that also matches. ModelPriceCache must give the same values on the first and
// the repeated lookup. The four values are input, output, cache write and cache read per million,
// and "<synthetic>" gets the fallback row.
TEST(Prices, FirstMatchingRowInTableOrderAfterLowerCasing) {
    struct PriceCase {
        std::string_view model;
        ModelPrices prices;
    };
    const PriceCase cases[] = {
        {"fable-mythos", {10.0, 50.0, 12.5, 1.0}},
        {"claude-opus-4-1-mythos", {10.0, 50.0, 12.5, 1.0}},
        {"CLAUDE-OPUS-4-1-20250805", {15.0, 75.0, 18.75, 1.5}},
        {"claude-3-opus-20240229", {15.0, 75.0, 18.75, 1.5}},
        {"claude-3-hai\xE2\x84\xAAu", {0.25, 1.25, 0.31, 0.03}}, // KELVIN SIGN lower-cases to k
        {"claude-haiku-3-5", {0.8, 4.0, 1.0, 0.08}},
        {"claude-3-5-sonnet-20241022", {3.0, 15.0, 3.75, 0.3}},
        {"claude-opus-4-5", {5.0, 25.0, 6.25, 0.5}},
        {"claude-haiku-4-5-20251001", {1.0, 5.0, 1.25, 0.1}},
        {"<synthetic>", {3.0, 15.0, 3.75, 0.3}},
    };
    ModelPriceCache cache;
    for (const PriceCase& c : cases) {
        EXPECT_EQ(model_prices(c.model), c.prices) << c.model;
        EXPECT_EQ(cache.lookup(c.model), c.prices) << c.model;
        EXPECT_EQ(cache.lookup(c.model), c.prices) << c.model;
    }
}

// A missing cwd stays nullopt, distinct from an empty one, and the split happens at the last
// separator of either kind.
TEST(LogLine, ProjectOfNothingIsNothing) {
    EXPECT_EQ(project_from_cwd(std::nullopt), std::nullopt);
    EXPECT_EQ(project_from_cwd(""), "");
    EXPECT_EQ(project_from_cwd("a/b\\c"), "c");
}

} // namespace
} // namespace velmora
