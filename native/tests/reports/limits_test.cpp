/*
 * Tests compute_limits with the clock fixed at noon UTC on 15 June. It measures two windows ending
 * at that reading: a 5-hour session and a 168-hour week. For each it gives the input, output and
 * cache creation tokens used, the cost in EUR, and the token limit from settings or the defaults
 * of 5,000,000 and 50,000,000. It also gives the percentage of that limit and the whole minutes
 * until the window's oldest row leaves it. A window whose query fails shows zeros instead of an
 * error.
 */
#include "reports/limits.h"

#include "report_fixture.h"
#include "support/named_zone.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::Entry;
using namespace std::chrono_literals;

constexpr const char* now_text = "2026-06-15T12:00:00.000Z";

// The UTC timestamp text lying `age` before now_text.
std::string ago(std::chrono::system_clock::duration age) {
    return timeutil::format_utc_timestamp(test::instant(now_text) - age);
}

class Limits : public test::StoreFixture {
protected:
    LimitsAnswer measure() { return compute_limits(db(), test::fixed_time(now_text, "Europe/Paris")); }
};

// With no rows every count, cost, share and reset time is zero, while the limits still come from
// settings.
TEST_F(Limits, EmptyWindowsAnswerZerosAgainstTheLimits) {
    const LimitsAnswer limits = measure();
    EXPECT_EQ(limits, (LimitsAnswer{{0, 0.0, 5000000, 0.0, 0}, {0, 0.0, 50000000, 0.0, 0}}));
    json::Writer out;
    write_json(out, limits);
    EXPECT_EQ(out.text(), R"({"session":{"used_tokens":0,"cost_eur":0.0,"limit_tokens":5000000,"percentage":0.0,)"
                          R"("resets_in_minutes":0},"week":{"used_tokens":0,"cost_eur":0.0,)"
                          R"("limit_tokens":50000000,"percentage":0.0,"resets_in_minutes":0}})");
}

// 1000 + 200 + 300 = 1500 used tokens, and 1500 / 5,000,000 is 0.03 %. The 50,000 cache reads are
// left out of the tokens, yet the cost 2 x 0.93 = 1.86 keeps them.
TEST_F(Limits, CacheReadsCostButDoNotCountAsUsedTokens) {
    insert({.timestamp = ago(1h),
            .cost_usd = 2.0,
            .input_tokens = 1000,
            .output_tokens = 200,
            .cache_creation_tokens = 300,
            .cache_read_tokens = 50000});
    const LimitsAnswer limits = measure();
    EXPECT_EQ(limits.session.used_tokens, 1500);
    EXPECT_DOUBLE_EQ(limits.session.cost_eur, 1.86);
    EXPECT_DOUBLE_EQ(limits.session.percentage, 0.03);
    EXPECT_EQ(limits.week.used_tokens, 1500);
}

// Each case inserts rows at `age` and `age / 2`. The reset is the oldest row in the window plus
// the window length minus now, rounded down to whole minutes. For example, 1 h 30 s gives 5 h - 1
// h 30 s = 239.5, so 239, and 168 h - 1 h 30 s = 10019.5 min, so 10019.
TEST_F(Limits, ResetMinutesCountFromTheOldestRowOfEachWindow) {
    struct Case {
        std::chrono::system_clock::duration age;
        std::int64_t session_resets;
        std::int64_t week_resets;
    };
    const Case cases[] = {
        {1h + 30s, 239, 10019}, {4h + 59min + 30s, 0, 9780},
        {5h, 0, 9780},     // exactly at the start text: inside the session window, 0 minutes left
        {6h, 120, 9720},   // the session's oldest row is then the 3-hour-old one
        {1ms, 299, 10079}, // 4 h 59 min 59.999 s
        {167h + 59min, 0, 1},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM usage_entries");
        insert({.timestamp = ago(c.age), .input_tokens = 1});
        insert({.timestamp = ago(c.age / 2), .input_tokens = 1});
        const LimitsAnswer limits = measure();
        EXPECT_EQ(limits.session.resets_in_minutes, c.session_resets) << ago(c.age);
        EXPECT_EQ(limits.week.resets_in_minutes, c.week_resets) << ago(c.age);
    }
}

// The session takes only the row exactly 5 h old, because the row at now is excluded. The week
// takes 1 + 10 + 1000 = 1011, the 168 h row being its first instant.
TEST_F(Limits, WindowStartIsInclusiveAndNowExclusive) {
    insert({.timestamp = ago(5h), .input_tokens = 1});
    insert({.timestamp = ago(5h + 1ms), .input_tokens = 10});
    insert({.timestamp = now_text, .input_tokens = 100});
    insert({.timestamp = ago(168h), .input_tokens = 1000});
    insert({.timestamp = ago(168h + 1ms), .input_tokens = 10000});
    const LimitsAnswer limits = measure();
    EXPECT_EQ(limits.session.used_tokens, 1);
    EXPECT_EQ(limits.week.used_tokens, 1011);
}

// 6,000,000 of 5,000,000 is 120 %, kept above 100. Against 12,000,000 the same use is 50 %.
TEST_F(Limits, PercentageIsNotClampedAndZeroForLimitsNotAboveZero) {
    insert({.timestamp = ago(10min), .input_tokens = 6000000});
    EXPECT_DOUBLE_EQ(measure().session.percentage, 120.0);
    struct Case {
        std::int64_t limit;
        double percentage;
    };
    for (const Case c : {Case{0, 0.0}, Case{-5, 0.0}, Case{12000000, 50.0}}) {
        exec(("UPDATE settings SET session_limit_tokens = " + std::to_string(c.limit)).c_str());
        const LimitStatus session = measure().session;
        EXPECT_EQ(session.limit_tokens, c.limit);
        EXPECT_EQ(session.used_tokens, 6000000);
        EXPECT_DOUBLE_EQ(session.percentage, c.percentage) << c.limit;
    }
}

// A 10-minute-old row gives 100 / 1000 = 10 % with 290 minutes left, and 100 / 10000 = 1 % with
// 10070. The cost is 10 x 0.5 = 5. Without a settings row the defaults and the 0.93 rate return.
TEST_F(Limits, UsesTheSettingsOrTheirDefaults) {
    insert({.timestamp = ago(10min), .cost_usd = 10.0, .input_tokens = 100});
    exec("UPDATE settings SET session_limit_tokens = 1000, weekly_limit_tokens = 10000, usd_to_eur_rate = 0.5");
    LimitsAnswer limits = measure();
    EXPECT_EQ(limits, (LimitsAnswer{{100, 5.0, 1000, 10.0, 290}, {100, 5.0, 10000, 1.0, 10070}}));

    exec("DELETE FROM settings");
    limits = measure();
    EXPECT_EQ(limits.session.limit_tokens, 5000000);
    EXPECT_EQ(limits.week.limit_tokens, 50000000);
    EXPECT_DOUBLE_EQ(limits.session.cost_eur, 9.3);
}

// A timestamp with no offset compares inside the window as text, so its tokens and cost count, but
// it cannot be parsed, so the reset falls back to 0.
TEST_F(Limits, UnreadableOldestTimestampOnlyLosesTheResetTime) {
    // Sorts inside the window as text but is not an RFC 3339 date-time.
    insert({.timestamp = "2026-06-15T11:00:00", .cost_usd = 1.0, .input_tokens = 7});
    const LimitStatus session = measure().session;
    EXPECT_EQ(session.used_tokens, 7);
    EXPECT_DOUBLE_EQ(session.cost_eur, 0.93);
    EXPECT_EQ(session.resets_in_minutes, 0);
}

// A failed session query still reports the settings limit with zero use.
TEST_F(Limits, FailingWindowQueryGivesZeros) {
    // An oldest timestamp that is not UTF-8 fails the row: the window shows nothing.
    exec("INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, cost_usd) "
         "VALUES ('bad', 's', CAST(X'323032362D30362D31355431315AFF' AS TEXT), 'm', 70, 1.0)");
    EXPECT_EQ(measure().session, (LimitStatus{0, 0.0, 5000000, 0.0, 0}));

    exec("DROP TABLE usage_entries");
    EXPECT_EQ(measure(), (LimitsAnswer{{0, 0.0, 5000000, 0.0, 0}, {0, 0.0, 50000000, 0.0, 0}}));
}

// This clock moves 10 minutes on each reading. The 240 and 10020 minutes (168 h - 1 h) only hold
// if both windows are measured from the first reading.
TEST_F(Limits, BothWindowsUseOneReadingOfTheClock) {
    insert({.timestamp = ago(1h), .input_tokens = 1});
    auto reading = test::instant(now_text);
    const TimeContext advancing{[&reading] {
                                    const auto now = reading;
                                    reading += 10min;
                                    return now;
                                },
                                test::named_zone("UTC")};
    const LimitsAnswer limits = compute_limits(db(), advancing);
    EXPECT_EQ(limits.session.resets_in_minutes, 240);
    EXPECT_EQ(limits.week.resets_in_minutes, 10020);
}

} // namespace
} // namespace velmora
